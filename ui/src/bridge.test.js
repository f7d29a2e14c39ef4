import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from './bridge.js';

let posted;

function shell(reply) {
  posted = [];
  window.webkit = {
    messageHandlers: {
      zt: {
        postMessage(message) {
          posted.push(JSON.parse(message));
          return reply(JSON.parse(message));
        },
      },
    },
  };
}

afterEach(() => {
  delete window.webkit;
});

describe('invoke', () => {
  it('posts {cmd, args} as JSON text, with {} for no arguments, and resolves with the answer', async () => {
    shell(() => Promise.resolve([{ pid: 1, name: 'a' }]));
    await expect(invoke('list_audio_sources')).resolves.toEqual([{ pid: 1, name: 'a' }]);
    await invoke('replay_segment', { segmentId: 3 });
    expect(posted).toEqual([
      { cmd: 'list_audio_sources', args: {} },
      { cmd: 'replay_segment', args: { segmentId: 3 } },
    ]);
  });

  it.each([
    ['an Error', new Error('pipeline is already running'), 'pipeline is already running'],
    ['a string', 'segment not found', 'segment not found'],
    ['anything else', 42, '42'],
  ])('rejects with plain text when the shell rejects with %s', async (_, error, text) => {
    shell(() => Promise.reject(error));
    await expect(invoke('start_pipeline', {})).rejects.toBe(text);
  });

  it('rejects with text when posting itself throws or there is no shell', async () => {
    shell(() => {
      throw new TypeError('not serialisable');
    });
    await expect(invoke('x')).rejects.toBe('not serialisable');
    delete window.webkit;
    await expect(invoke('x')).rejects.toBe('the shell bridge is not available');
  });
});

describe('listen', () => {
  it('registers a handler, receives dispatched events, and unlistens once', async () => {
    shell(({ cmd }) => Promise.resolve(cmd === 'plugin:event|listen' ? 77 : null));
    const got = [];
    const unlisten = await listen('level', (e) => got.push(e));
    const [{ args }] = posted;
    expect(posted[0].cmd).toBe('plugin:event|listen');
    expect(args.event).toBe('level');
    expect(window.__ztListeners[args.handler]).toBeTypeOf('function');

    window.__ztDispatch(args.handler, 'level', [0.1, 0.2]);
    expect(got).toEqual([{ event: 'level', id: args.handler, payload: [0.1, 0.2] }]);

    await unlisten();
    await unlisten();
    expect(posted.slice(1)).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'level', eventId: 77 } }]);
    expect(window.__ztListeners[args.handler]).toBeUndefined();
    expect(() => window.__ztDispatch(args.handler, 'level', [0, 0])).not.toThrow();
    expect(got).toHaveLength(1);
  });

  it('gives each handler its own id and drops it when the subscription fails', async () => {
    shell(() => Promise.reject(new Error('not allowed')));
    await expect(listen('level', () => {})).rejects.toBe('not allowed');
    const failed = posted[0].args.handler;
    expect(window.__ztListeners[failed]).toBeUndefined();
    shell(() => Promise.resolve(1));
    await listen('level', () => {});
    expect(posted[0].args.handler).toBe(failed + 1);
  });
});
