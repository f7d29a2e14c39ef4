// A stand-in for the shell's side of the bridge, for the unit tests (happy-dom) and the browser tests (an init
// script in Chromium). It takes the page's messages on window.webkit.messageHandlers.zt, records every call,
// answers subscriptions, and leaves every other call pending until the test answers it, unless `answers` has a
// function for that command. Events go through window.__ztDispatch, as the real shell delivers them.
(function (global) {
  const win = global.window || global;
  // Counted across fakes, so that a late unlisten from an earlier page never hits a later page's subscription.
  let nextEventId = 1;

  function createFakeShell() {
    const calls = [];
    const pending = [];
    const listeners = [];
    const answers = {};

    function take(cmd) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i === -1) throw new Error(`no pending call of ${cmd}`);
      return pending.splice(i, 1)[0];
    }

    const shell = {
      calls,
      answers,
      listeners,
      commands: () => calls.map((c) => c.cmd),
      callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
      isPending: (cmd) => pending.some((p) => p.cmd === cmd),

      postMessage(message) {
        const { cmd, args } = JSON.parse(message);
        calls.push({ cmd, args });
        if (cmd === 'plugin:event|listen') {
          const eventId = nextEventId++;
          listeners.push({ event: args.event, handler: args.handler, eventId });
          return Promise.resolve(eventId);
        }
        if (cmd === 'plugin:event|unlisten') {
          const i = listeners.findIndex((l) => l.eventId === args.eventId);
          if (i !== -1) listeners.splice(i, 1);
          return Promise.resolve(null);
        }
        if (answers[cmd]) {
          try {
            return Promise.resolve(answers[cmd](args));
          } catch (error) {
            return Promise.reject(new Error(String(error)));
          }
        }
        return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
      },

      // Answers the oldest pending call of `cmd`.
      resolve(cmd, value = null) {
        take(cmd).resolve(value);
      },
      // Fails the oldest pending call of `cmd` the way WebKit does: with an Error carrying the text.
      reject(cmd, text) {
        take(cmd).reject(new Error(text));
      },

      emit(event, payload) {
        for (const l of listeners.filter((x) => x.event === event)) {
          win.__ztDispatch(l.handler, event, JSON.parse(JSON.stringify(payload)));
        }
      },
    };
    win.webkit = { messageHandlers: { zt: shell } };
    return shell;
  }

  global.__createFakeShell = createFakeShell;
})(globalThis);
