"""The real program in its window, started and driven through WebKitWebDriver, and what the page shows."""
import os
import signal
import time

import harness
from refusing_proxy import RefusingProxy

# Kept in the page by the test: every event the shell delivers (levels left out), every command's answer, every
# status text a caption card shows, the status pill and the run button, each with the page's own clock, so that
# passing states are seen however short.
PAGE_RECORDER = r"""
if (!window.__e2e) {
  const e2e = (window.__e2e = { events: [], statuses: [], clicks: [], answers: [] });
  const dispatch = window.__ztDispatch;
  window.__ztDispatch = (id, event, payload) => {
    if (event !== 'level') e2e.events.push([performance.now(), event, payload]);
    return dispatch(id, event, payload);
  };
  const shell = window.webkit.messageHandlers.zt;
  const post = shell.postMessage.bind(shell);
  shell.postMessage = (message) => {
    const answer = post(message);
    const { cmd } = JSON.parse(message);
    const answered = () => e2e.answers.push([performance.now(), cmd]);
    Promise.resolve(answer).then(answered, answered);
    return answer;
  };
  document.addEventListener('click', (e) => e2e.clicks.push([performance.now(), e.target.textContent]), true);
  if (arguments[0]) {
    const shown = new Map();
    const look = () => {
      const now = performance.now();
      document.querySelectorAll('.feed .segment').forEach((card, i) => {
        const text = card.querySelector('.segment-status')?.textContent ?? '';
        if (shown.get(i) !== text) {
          shown.set(i, text);
          e2e.statuses.push([now, i, text]);
        }
      });
      const run = document.querySelector('.panel .controls button');
      for (const [key, text] of [['status', document.querySelector('.status')?.textContent],
                                 ['run', run && `${run.textContent}${run.disabled ? ' (disabled)' : ''}`]]) {
        if (shown.get(key) !== text) {
          shown.set(key, text);
          e2e.statuses.push([now, key, text]);
        }
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true,
                                                        attributeFilter: ['disabled'] });
    look();
  }
}
"""

# The events the page subscribes to, in the order in which it does at load.
SUBSCRIPTIONS = ("level", "stage-active", "segment-updated", "pipeline-error", "pipeline-stopped")


class Program:
    """zorvik-translator under WebKitWebDriver, with the project directory and services of the test."""

    def __init__(self, exe, project, display, workdir, name, watch_cards=True, env=None, record=True):
        home = os.path.join(workdir, "home-" + name)
        for sub in ("config", "data", "cache"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        environment = dict(os.environ)
        environment.update({
            "DISPLAY": display.name,
            "ZORVIKTRANSLATOR_ROOT": project.root,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "MESA_SHADER_CACHE_DISABLE": "true",
            # No session bus: the settings loads fail quietly instead of reaching the user's keyring or
            # autolaunching a bus; no accessibility bus either.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-bus"),
            "NO_AT_BRIDGE": "1",
            "NO_COLOR": "1",
            "ZORVIKTRANSLATOR_LOG": "info",
        })
        # The page's update check at each load goes to a proxy of the test's own, never to the internet.
        self.proxy = RefusingProxy()
        environment.update({"https_proxy": self.proxy.url, "HTTPS_PROXY": self.proxy.url})
        for name in ("no_proxy", "NO_PROXY"):
            environment.pop(name, None)
        environment.update(env or {})
        self.log_path = os.path.join(workdir, name + ".log")
        self.driver = harness.WebDriver(exe, environment, self.log_path)
        real = os.path.realpath(exe)

        def program_pid():
            for pid in harness.children(self.driver.proc.pid):
                try:
                    if os.path.realpath("/proc/%d/exe" % pid) == real:
                        return pid
                except OSError:
                    pass
            return None

        self.pid = harness.wait_for(program_pid, 10, "the program's process")
        harness.wait_for(lambda: self.driver.script(
            "return document.querySelector('h1')?.textContent === 'zorvikTranslator'"
            " && Object.keys(window.__ztListeners ?? {}).length === 5"), 20, "the page to load and listen")
        if record:
            self.driver.script(PAGE_RECORDER, watch_cards)

    def loaded_again(self, watch_cards=True, timeout=30):
        """Returns once a new page listens (the page shown at the call must be one that records), recording in it
        as in the first one."""
        harness.wait_for(lambda: self.driver.script(
            "return document.querySelector('h1')?.textContent === 'zorvikTranslator' && !window.__e2e"
            " && Object.keys(window.__ztListeners ?? {}).length === 5"), timeout, "the page to load again and listen")
        self.driver.script(PAGE_RECORDER, watch_cards)

    def web_processes(self):
        """The program's WebKit web processes (its page's, and any spare one)."""
        return [pid for pid in harness.children(self.pid) if harness.process_name(pid) == "WebKitWebProces"]

    def attach_again(self):
        """A new WebDriver session with the running program, once WebKit has ended the one it had (as it does when
        the page's web process ends)."""
        def ended():
            try:
                self.driver.script("return 1")
            except harness.WebDriverError as error:
                return "invalid session id" in str(error)
            return False
        harness.wait_for(ended, 30, "the WebDriver session to end")
        with open("/proc/%d/environ" % self.pid, "rb") as f:
            environ = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        self.driver = harness.AttachedWebDriver(environ[b"WEBKIT_INSPECTOR_SERVER"].decode(), self.log_path,
                                                self.driver)

    # What the page shows.
    def status(self):
        return self.driver.text(self.driver.find(".status"))

    def run_controls(self):
        """The run button's text, whether it is enabled, the status and the banner's text (or None), read at once."""
        return tuple(self.driver.script(r"""
          const run = document.querySelector('.panel .controls button');
          const banner = document.querySelector('.error-banner > span');
          return [run.textContent, !run.disabled, document.querySelector('.status').textContent,
                  banner ? banner.textContent : null];"""))

    def banner(self):
        found = self.driver.find_all(".error-banner > span")
        return self.driver.text(found[0]) if found else None

    def cards(self):
        """Each caption card as (heard, translated, status, enabled)."""
        return [tuple(c) for c in self.driver.script(r"""
          return [...document.querySelectorAll('.feed .segment')].map((card) => {
            const lines = [...card.querySelectorAll('.segment-line')];
            const text = (cls) => lines.find((l) => cls(l))?.lastElementChild.textContent ?? null;
            return [text((l) => !l.classList.contains('translated')), text((l) => l.classList.contains('translated')),
                    card.querySelector('.segment-status').textContent, !card.disabled];
          });""")]

    def feed_end(self, timeout=15):
        """How far the feed's end is from view (its scroll position counts from its end) and whether its newest card
        is wholly inside the feed's box and the window, once that has held for half a second with the newest card
        shown, or as it is after `timeout` seconds. (The web view may take a while to draw a change, so a still
        feed does not mean the page is done.)"""
        look = r"""
          const feed = document.querySelector('.feed');
          const newest = [...feed.querySelectorAll('.segment')].pop().getBoundingClientRect();
          const box = feed.getBoundingClientRect();
          return {short: Math.round(Math.abs(feed.scrollTop)),
                  newestShown: newest.top >= box.top && newest.bottom <= box.bottom && newest.bottom <= innerHeight};"""
        shown_since = None
        until = time.monotonic() + timeout
        while True:
            now = self.driver.script(look)
            shown = now == {"short": 0, "newestShown": True}
            shown_since = (shown_since or time.monotonic()) if shown else None
            if (shown and time.monotonic() - shown_since > 0.5) or time.monotonic() > until:
                return now
            time.sleep(0.05)

    def statuses_seen(self, index, since=0):
        """The texts that `index` (a card's index, "status" or "run") has shown since the page's time `since`."""
        return [text for at, i, text in self.driver.script("return window.__e2e.statuses")
                if i == index and at >= since]

    def answered(self, command):
        """The page's times of the answers to `command` so far."""
        return [at for at, cmd in self.driver.script("return window.__e2e.answers") if cmd == command]

    def last_click(self, text):
        """The page's time of the latest click on an element with `text`."""
        return [at for at, target in self.driver.script("return window.__e2e.clicks") if target == text][-1]

    def events(self, since=0):
        return self.driver.script("return window.__e2e.events.slice(arguments[0])", since)

    def deliver(self, event, *payloads):
        """Hands each payload to the page's listener of `event`, as the shell delivers events."""
        self.driver.script(r"""
          const [index, payloads] = arguments;
          const handler = Object.keys(window.__ztListeners).map(Number).sort((a, b) => a - b)[index];
          for (const payload of payloads) window.__ztDispatch(handler, arguments[2], payload);""",
                           SUBSCRIPTIONS.index(event), list(payloads), event)

    # What a user does.
    def press(self, label):
        button = self.driver.button(label)
        if not self.driver.enabled(button):
            raise AssertionError("the button %r is disabled" % label)
        self.driver.click(button)

    def choose(self, select_css, value):
        """The option `value` of the select, once the page has it (the sources arrive after the load)."""
        css = "%s option[value='%s']" % (select_css, value)
        option = harness.wait_for(lambda: self.driver.find_all(css), 10, "the option " + css)[0]
        self.driver.click(option)

    def open_advanced(self):
        self.driver.click(self.driver.find("details.advanced > summary"))
        self.wait(lambda: self.driver.script("return document.querySelector('details.advanced').open"), 10,
                  "the Advanced disclosure to open")

    def choose_labelled(self, label, value):
        """The option `value` of the select inside the label that starts with `label`."""
        xpath = ("//label[starts-with(normalize-space(), %s)]//select/option[@value=%s]"
                 % (harness.xpath_literal(label), harness.xpath_literal(value)))
        self.driver.click(self.driver.find_xpath(xpath))

    def click_card(self, index):
        card = self.driver.find_all(".feed .segment")[index]
        # As a user scrolls back to an older card.
        self.driver.script("arguments[0].scrollIntoView({block: 'center'})", {harness.ELEMENT: card})
        self.driver.click(card)

    def window_scroll(self):
        """How far the window is scrolled down, once it holds still."""
        html = self.driver.find("html")
        self.driver.hold_still(html)
        return self.driver.script("return scrollY")

    def in_view(self, css):
        """Whether the element of `css` lies wholly inside the window (to a pixel: a smooth scroll may end a fraction
        short) once it holds still, and where it lies."""
        element = self.driver.find(css)
        self.driver.hold_still(element)
        return self.driver.script("const r = arguments[0].getBoundingClientRect();"
                                  " return [r.top >= -1 && r.bottom <= innerHeight + 1, r.top, r.bottom, innerHeight]",
                                  {harness.ELEMENT: element})

    def screenshot(self, path):
        return self.driver.screenshot(path)

    def painted(self):
        """Returns once the page has painted what it shows now: a screenshot may otherwise be an earlier frame
        (seen: a banner just added missing from it, while the scroll that brought it into view was there)."""
        self.driver.call("POST", "/execute/async", {
            "script": "requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]))",
            "args": []})

    def wait(self, condition, timeout, what):
        return harness.wait_for(condition, timeout, what)

    def running(self):
        return os.path.exists("/proc/%d" % self.pid) and not _zombie(self.pid)

    def close(self):
        self.driver.end_session()
        # Ending the session closes the program; if it does not, it is stopped by its pid.
        for sig in (None, signal.SIGTERM, signal.SIGKILL):
            if sig is not None and self.running():
                os.kill(self.pid, sig)
            try:
                harness.wait_for(lambda: not self.running(), 5, "the program to end")
                break
            except AssertionError:
                pass
        self.driver.close()
        self.proxy.close()


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True
