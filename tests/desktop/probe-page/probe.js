// Shows what the host bridge answers, keeps a counter in localStorage, and
// reports its state to a sink on 127.0.0.1:7499 (started by the desktop tests)
// whenever it changes. It also asks the sink for commands, so a test can make
// the page act without any user input (a navigation no click started).
(() => {
  const SINK_ORIGIN = 'https://127.0.0.1:7499';
  const SINK = `${SINK_ORIGIN}/report`;
  const bridge = (op, args) => window.webkit.messageHandlers.quorlan.postMessage({ op, args });
  const show = (id, text) => {
    document.getElementById(id).textContent = String(text);
  };
  // Whether the page's inline script ran (its policy allows none).
  const state = { seq: 0, events: [], clicks: 0, inline: window.__inlineScriptRan === true };

  const counter = Number(localStorage.getItem('probe-counter') || '0') + 1;
  localStorage.setItem('probe-counter', String(counter));
  state.counter = counter;
  show('counter', counter);

  // The time of day the engine shows in `zone`, as HH:MM.
  const clockIn = (zone) => {
    try {
      const clock = new Intl.DateTimeFormat('en-GB', {
        timeZone: zone,
        hour: '2-digit',
        minute: '2-digit',
        hourCycle: 'h23',
      });
      return clock.format(new Date());
    } catch {
      return 'unknown zone';
    }
  };

  // A network event is recorded with its state ("machine.network:offline"), a zone event with
  // its zone ("machine.timezone:America/New_York"), whose time of day is then `eventClock`.
  window.__quorlanDispatch = (name, payload) => {
    const online = payload && typeof payload.online === 'boolean' ? payload.online : null;
    const zone = payload && typeof payload.zone === 'string' ? payload.zone : null;
    if (zone !== null) {
      state.events.push(`${name}:${zone}`);
      state.eventZone = zone;
      state.eventClock = clockIn(zone);
    } else {
      state.events.push(online === null ? name : `${name}:${online ? 'online' : 'offline'}`);
    }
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

  // The host rejects with {code, message} as the error's JSON text.
  const failure = (error) => {
    try {
      const { code, message } = JSON.parse(error.message);
      return { ok: false, value: message, code };
    } catch {
      return { ok: false, value: error.message, code: 'unreadable' };
    }
  };
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), failure);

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
    state.refusedCode = refused.ok ? '' : refused.code;
    state.updater = updater.ok ? 'accepted' : updater.value;
    show('platform', state.platform);
    show('hostname', state.hostname);
    show('refused', state.refused);
    show('updater', state.updater);
    await poll();
    setInterval(poll, 250);
  }

  async function poll() {
    // The machine's zone, and the time of day the engine shows for it.
    const zone = await settle(bridge('command.invoke', { command: 'get_timezone', args: {} }));
    const zoneText = zone.ok ? String(zone.value) : `error: ${zone.value}`;
    if (zoneText !== state.timezone) {
      state.timezone = zoneText;
      state.clock = clockIn(zoneText);
      report();
    }
    // The machine's network as the host sees it now.
    const network = await settle(bridge('command.invoke', { command: 'get_network', args: {} }));
    const networkText = network.ok ? String(network.value) : `error: ${network.value}`;
    if (networkText !== state.network) {
      state.network = networkText;
      report();
    }
    const visible = await settle(bridge('window.is_visible', {}));
    const text = visible.ok ? String(visible.value) : `error: ${visible.value}`;
    if (text !== state.visible) {
      state.visible = text;
      show('visible', text);
      report();
    }
  }

  // Every click on the trust panel is counted, so a test sees the page is still this one.
  document.getElementById('trust').addEventListener('click', (event) => {
    state.clicks += 1;
    state.clicked = event.target.id;
    report();
  });
  document.getElementById('set-location').addEventListener('click', () => {
    window.location.href = `${SINK_ORIGIN}/foreign.html?by=click`;
  });
  document.getElementById('open-window').addEventListener('click', () => {
    window.open(`${SINK_ORIGIN}/opened.html?by=click`, '_blank');
  });

  // Commands from the sink run from a timer: no user input starts them.
  const commands = {
    navigate: (url) => {
      window.location.href = url;
    },
    open: (url) => {
      window.open(url, '_blank');
    },
    // Whether the host's link script runs in this page: it cancels a click on
    // a new-window link to another origin (and hands the link to the opener).
    'check-scripts': (url) => {
      const link = document.createElement('a');
      link.href = url;
      link.target = '_blank';
      document.body.append(link);
      const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
      link.dispatchEvent(click);
      link.remove();
      state.scripts = click.defaultPrevented ? 'present' : 'absent';
    },
  };
  async function checkCommand() {
    try {
      const response = await fetch(`${SINK_ORIGIN}/command`, { mode: 'cors' });
      if (response.status !== 200) return;
      const { name, url } = await response.json();
      if (!commands[name]) return;
      state.command = `${name} ${url}`;
      commands[name](url);
      report();
    } catch {
      // no sink, or no command
    }
  }
  setInterval(checkCommand, 250);

  document.getElementById('restart').addEventListener('click', () => {
    state.restart = 'requested';
    bridge('process.restart', {}).catch((error) => {
      state.restart = failure(error).value;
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
