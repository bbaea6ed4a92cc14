// Shows what the host bridge answers, keeps a counter in localStorage, and
// reports its state to a sink on 127.0.0.1:7499 (started by the desktop tests)
// whenever it changes.
(() => {
  const SINK = 'https://127.0.0.1:7499/report';
  const bridge = (op, args) => window.webkit.messageHandlers.quorlan.postMessage({ op, args });
  const show = (id, text) => {
    document.getElementById(id).textContent = String(text);
  };
  const state = { seq: 0, events: [] };

  const counter = Number(localStorage.getItem('probe-counter') || '0') + 1;
  localStorage.setItem('probe-counter', String(counter));
  state.counter = counter;
  show('counter', counter);

  window.__quorlanDispatch = (name) => {
    state.events.push(name);
    show('events', state.events.join(' '));
    report();
  };

  function report() {
    state.seq += 1;
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(state)) {
      params.set(key, Array.isArray(value) ? value.join(',') : String(value));
    }
    fetch(`${SINK}?${params}`, { mode: 'cors' }).catch(() => {});
  }

  const settle = (promise) =>
    promise.then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, value: error.message }),
    );

  async function start() {
    const [platform, hostname, refused, updater] = await Promise.all([
      settle(bridge('command.invoke', { command: 'get_platform', args: {} })),
      settle(bridge('command.invoke', { command: 'get_hostname', args: {} })),
      settle(bridge('window.set_position', { x: 0, y: 0 })),
      settle(bridge('updater.check', {})),
    ]);
    state.platform = platform.value;
    state.hostname = hostname.value;
    state.refused = refused.ok ? 'accepted' : refused.value;
    state.updater = updater.ok ? 'accepted' : updater.value;
    show('platform', state.platform);
    show('hostname', state.hostname);
    show('refused', state.refused);
    show('updater', state.updater);
    await poll();
    setInterval(poll, 250);
  }

  async function poll() {
    const visible = await settle(bridge('window.is_visible', {}));
    const text = visible.ok ? String(visible.value) : `error: ${visible.value}`;
    if (text !== state.visible) {
      state.visible = text;
      show('visible', text);
      report();
    }
  }

  document.getElementById('restart').addEventListener('click', () => {
    state.restart = 'requested';
    bridge('process.restart', {}).catch((error) => {
      state.restart = error.message;
      report();
    });
  });

  // Start at login: the state at start, and the key "a" toggles it.
  async function readAutostart() {
    const answer = await settle(
      bridge('command.invoke', { command: 'get_start_at_login', args: {} }),
    );
    state.autostart = answer.ok ? answer.value : `error: ${answer.value}`;
    report();
  }
  document.addEventListener('keydown', async (event) => {
    if (event.key !== 'a') return;
    const enabled = state.autostart !== 'true';
    const answer = await settle(
      bridge('command.invoke', { command: 'set_start_at_login', args: { enabled } }),
    );
    state.autostart = answer.ok ? answer.value : `error: ${answer.value}`;
    report();
  });
  readAutostart();

  start();
})();
