// The device panel: the connection to the host, the phone's picture and the input on it, the
// replies, the state pane, the log and the OS buttons. What the OS draws over the page is
// sheets.js, the home screen home.js, the notification centre notifications.js (kit.js: what
// they share). Everything the host sends is data from the app's pages and the device: it goes
// into the page as text (textContent), never as markup, and every field is checked for its type.
(function () {
  'use strict';
  var kit = window.corvelPanelKit, $ = kit.$, str = kit.str, num = kit.num, el = kit.el;

  var LOG_LIMIT = 2000;       // lines kept in the log pane
  var TEXT_LIMIT = 10000;     // characters sent by one paste
  var TAP_SLOP = 6;           // CSS px a press may move and still be a tap
  var NAMED_KEYS = { Enter: 1, Backspace: 1, Tab: 1, Escape: 1, ArrowLeft: 1, ArrowRight: 1,
                     ArrowUp: 1, ArrowDown: 1 };
  var INPUT_COMMANDS = { tap: 1, drag: 1, scroll: 1, type: 1, key: 1, state: 1, eval: 1 };

  // What tests and the benchmark read back.
  var stats = window.corvelPanel = { frames: 0, connected: false, hello: null, replies: {},
                                     viewport: null, exited: false, screenshot: null };

  // ---- the connection ----------------------------------------------------------------------
  // A connection that closes is tried again at once. When nobody answers at the address, the
  // host has exited (quit, or it died): the panel says so and disables what needs a host, and
  // goes on asking now and then, so that a host back at this address is picked up by itself.
  var socket = null, retryMs = 250, exitStatus = null;
  var EXITED_RETRY_MS = 1000;

  function socketURL() {
    var base = location.pathname.replace(/[^/]*$/, '');
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + base + 'ws';
  }

  function showConnection(kind, text) {
    var c = $('connection');
    c.className = 'connection ' + kind;
    c.textContent = text;
  }

  function setExited(exited) {
    stats.exited = exited;
    document.body.classList.toggle('exited', exited);
    var controls = document.querySelectorAll('#osButtons button, #osButtons input, #side button, #appIcon');
    for (var i = 0; i < controls.length; i++) controls[i].disabled = exited;
    // The host says how the app ended as it exits; one that died (killed) says nothing.
    if (exited)
      showConnection('gone', (exitStatus === null ? 'the host has gone without an exit status'
                                                  : 'the app has exited (status ' + exitStatus + ')') +
                     '; waiting for a host at this address…');
  }

  function connect() {
    var ws, opened = false;
    try { ws = new WebSocket(socketURL()); } catch (e) { setTimeout(connect, EXITED_RETRY_MS); return; }
    socket = ws;
    ws.onopen = function () {
      opened = true;
      retryMs = 250;
      exitStatus = null;
      stats.connected = true;
      setExited(false);
      showConnection('connected', 'connected');
    };
    ws.onmessage = function (m) {
      if (typeof m.data !== 'string') return;
      var event;
      try { event = JSON.parse(m.data); } catch (e) { return; }
      if (!event || typeof event !== 'object' || Array.isArray(event)) return;
      try { handle(event); } catch (e) { console.error('panel: ' + e); }
    };
    ws.onclose = function () {
      if (socket === ws) socket = null;
      stats.connected = false;
      if (!opened || exitStatus !== null) {
        setExited(true);
        setTimeout(connect, EXITED_RETRY_MS);
        return;
      }
      showConnection('disconnected', 'disconnected from the host; reconnecting…');
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, EXITED_RETRY_MS);
    };
  }

  function send(command) {
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      showReply('not connected: ' + str(command.cmd), true);
      return false;
    }
    socket.send(JSON.stringify(command));
    return true;
  }

  // ---- events from the host ----------------------------------------------------------------
  var handlers = {
    hello: onHello, frame: onFrame, log: onLog, reply: onReply, error: onError, exit: onExit
  };
  // Events after which the device's state may read otherwise: the state pane (and what is drawn
  // from it, the notification centre and the home screen) asks again after each.
  var CHANGES_STATE = { appState: 1, badge: 1, banner: 1, dismiss: 1, answered: 1, alert: 1,
                        composer: 1, share: 1, splash: 1, openURL: 1 };

  function handle(event) {
    var name = str(event.event);
    var own = Object.prototype.hasOwnProperty;
    if (own.call(handlers, name)) handlers[name](event);
    else if (own.call(kit.handlers, name)) kit.handlers[name](event);
    if (CHANGES_STATE[name] === 1) refreshState();
  }

  // Many events at once (a banner with its badge, Home's two steps) ask once.
  var stateTimer = null;
  function refreshState() {
    if (stateTimer) return;
    stateTimer = setTimeout(function () {
      stateTimer = null;
      if (socket && socket.readyState === WebSocket.OPEN) send({ cmd: 'state' });
    }, 30);
  }

  // ---- the phone ---------------------------------------------------------------------------
  var screenSize = { width: 375, height: 667, scale: 2 };
  var orientation = 'portrait';
  var viewport = null;  // the CSS size the last frame shows

  function isLandscape(o) { return o === 'landscape-left' || o === 'landscape-right'; }

  function layoutPhone() {
    var w = screenSize.width, h = screenSize.height;
    if (isLandscape(orientation)) { var t = w; w = h; h = t; }
    var screen = $('screen');
    screen.style.width = w + 'px';
    screen.style.height = h + 'px';
    $('phone').className = 'phone ' + (isLandscape(orientation) ? 'landscape' : 'portrait');
    var buttons = document.querySelectorAll('#rotate button');
    for (var i = 0; i < buttons.length; i++)
      buttons[i].classList.toggle('current', buttons[i].dataset.orientation === orientation);
  }

  function onHello(e) {
    stats.hello = e;
    var s = e.screen && typeof e.screen === 'object' ? e.screen : {};
    screenSize = {
      width: Math.max(1, Math.min(4096, num(s.width, 375))),
      height: Math.max(1, Math.min(4096, num(s.height, 667))),
      scale: Math.max(0.5, Math.min(8, num(s.scale, 2)))
    };
    orientation = str(e.orientation) || 'portrait';
    var allowed = Array.isArray(e.orientations) ? e.orientations.map(str) : ['portrait'];
    var buttons = document.querySelectorAll('#rotate button');
    for (var i = 0; i < buttons.length; i++)
      buttons[i].disabled = allowed.indexOf(buttons[i].dataset.orientation) < 0;
    var devtools = $('devtools');
    if (typeof e.devtools === 'string' && e.devtools) {
      devtools.hidden = false;
      $('devtoolsURL').textContent = e.devtools;
    } else {
      devtools.hidden = true;
    }
    kit.setAppName(str(e.appName));
    kit.setAppIcon(str(e.appIcon));
    var url = $('openUrlText');
    if (typeof e.openURL === 'string' && !url.dataset.edited) url.value = e.openURL;
    // The host replays what still waits for an answer: start from a clean screen.
    kit.clearPresentations();
    layoutPhone();
    send({ cmd: 'state' });
  }

  function onFrame(e) {
    if (typeof e.data !== 'string' || !/^[A-Za-z0-9+/=]*$/.test(e.data)) return;
    var w = num(e.deviceWidth, 0), h = num(e.deviceHeight, 0);
    viewport = stats.viewport = w > 0 && h > 0 ? { width: w, height: h } : null;
    $('picture').src = 'data:image/jpeg;base64,' + e.data;
    $('noPicture').hidden = true;
    stats.frames++;
  }

  // The point of the page's viewport (CSS px) under a pointer event on the picture.
  function pagePoint(ev) {
    var rect = $('picture').getBoundingClientRect();
    if (rect.width <= 0 || rect.height <= 0) return null;
    var vw = viewport ? viewport.width : rect.width, vh = viewport ? viewport.height : rect.height;
    var x = (ev.clientX - rect.left) * vw / rect.width;
    var y = (ev.clientY - rect.top) * vh / rect.height;
    return {
      x: Math.round(Math.max(0, Math.min(vw - 1, x))),
      y: Math.round(Math.max(0, Math.min(vh - 1, y)))
    };
  }

  var press = null;

  function onPointerDown(ev) {
    if (ev.target !== $('picture') || ev.button !== 0 || !kit.appActive) return;
    ev.preventDefault();
    $('screen').focus();
    press = { id: ev.pointerId, start: pagePoint(ev), cx: ev.clientX, cy: ev.clientY,
              at: performance.now() };
    try { $('picture').setPointerCapture(ev.pointerId); } catch (e) { /* already released */ }
  }

  function onPointerUp(ev) {
    if (!press || ev.pointerId !== press.id) return;
    var p = press;
    press = null;
    var end = pagePoint(ev);
    if (!p.start || !end) return;
    var moved = Math.abs(ev.clientX - p.cx) + Math.abs(ev.clientY - p.cy);
    if (moved <= TAP_SLOP) {
      send({ cmd: 'tap', x: p.start.x, y: p.start.y });
    } else {
      var ms = Math.round(Math.max(50, Math.min(3000, performance.now() - p.at)));
      send({ cmd: 'drag', x1: p.start.x, y1: p.start.y, x2: end.x, y2: end.y, ms: ms });
    }
  }

  var wheel = null;

  function onWheel(ev) {
    if (ev.target !== $('picture') || !kit.appActive) return;
    ev.preventDefault();
    var unit = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? $('picture').clientHeight : 1;
    var at = pagePoint(ev);
    if (!wheel) {
      wheel = { dx: 0, dy: 0, at: at };
      // Many wheel events a second become one scroll command each 60 ms.
      setTimeout(function () {
        var w = wheel;
        wheel = null;
        var command = { cmd: 'scroll', dx: Math.round(w.dx), dy: Math.round(w.dy) };
        if (w.at) { command.x = w.at.x; command.y = w.at.y; }
        if (command.dx || command.dy) send(command);
      }, 60);
    }
    wheel.dx += ev.deltaX * unit;
    wheel.dy += ev.deltaY * unit;
  }

  var typed = '', typeTimer = null;

  function flushTyped() {
    if (typeTimer) { clearTimeout(typeTimer); typeTimer = null; }
    if (typed) { send({ cmd: 'type', text: typed }); typed = ''; }
  }

  function typeText(text) {
    typed += text;
    if (typed.length >= TEXT_LIMIT) { flushTyped(); return; }
    if (!typeTimer) typeTimer = setTimeout(flushTyped, 40);
  }

  function onKeyDown(ev) {
    if (ev.target !== $('screen') || ev.ctrlKey || ev.metaKey || ev.altKey || !kit.appActive) return;
    if (NAMED_KEYS[ev.key] === 1) {
      ev.preventDefault();
      flushTyped();
      send({ cmd: 'key', key: ev.key });
    } else if (Array.from(ev.key).length === 1) {
      ev.preventDefault();
      typeText(ev.key);
    }
  }

  function onPaste(ev) {
    if (ev.target !== $('screen') || !kit.appActive) return;
    ev.preventDefault();
    var text = ev.clipboardData ? ev.clipboardData.getData('text/plain') : '';
    if (text) typeText(text.slice(0, TEXT_LIMIT));
  }


  function onExit(e) {
    exitStatus = num(e.status, 0);
    if (socket) socket.close();
  }

  // ---- replies, state and the log ----------------------------------------------------------
  // kind: true or 'error' for a failure, 'declined' for an answer of NO, else a success.
  function showReply(text, kind) {
    var r = $('lastReply');
    r.textContent = text;
    r.classList.toggle('error', kind === true || kind === 'error');
    r.classList.toggle('declined', kind === 'declined');
  }

  function onReply(e) {
    var cmd = str(e.cmd);
    stats.replies[cmd] = e;
    if (cmd === 'state') {
      var shown = {};
      ['state', 'page', 'splash'].forEach(function (k) { if (k in e) shown[k] = e[k]; });
      $('state').textContent = JSON.stringify(shown, null, 2);
      if (kit.isObject(e.state)) kit.stateListeners.forEach(function (f) { f(e.state); });
      return;
    }
    if ((cmd === 'home' || cmd === 'reopen') && typeof e.state === 'string') kit.setAppState(e.state);
    if ((cmd === 'open-url' || cmd === 'handle-url') && e.ok !== false) {
      // The app's own answer, as it gave it: NO means that nothing took the URL.
      var handled = e.answer === true;
      showReply(cmd + ': ' + (handled ? 'handled by the app' : 'not handled by the app'),
                handled ? '' : 'declined');
      send({ cmd: 'state' });
      return;
    }
    if (cmd === 'rotate' && typeof e.orientation === 'string') {
      orientation = e.orientation;
      layoutPhone();
    }
    if (cmd === 'tap' || cmd === 'drag' || cmd === 'scroll' || cmd === 'type' || cmd === 'key') {
      if (e.ok === false) showReply(cmd + ' failed: ' + str(e.error), true);
      return;
    }
    showReply((e.ok === false ? 'failed ' : 'ok ') + cmd +
              (e.ok === false && e.error ? ': ' + str(e.error) : ''), e.ok === false);
    if (!INPUT_COMMANDS[cmd]) send({ cmd: 'state' });
  }

  function onError(e) { showReply('error: ' + str(e.message), true); }

  function matchesFilter(text) {
    var f = $('logFilter').value.toLowerCase();
    return !f || text.toLowerCase().indexOf(f) >= 0;
  }

  function onLog(e) {
    var list = $('log');
    var atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    var line = el('li', '', e.text);
    line.hidden = !matchesFilter(line.textContent);
    list.appendChild(line);
    while (list.childNodes.length > LOG_LIMIT) list.removeChild(list.firstChild);
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  function refilter() {
    var lines = $('log').childNodes;
    for (var i = 0; i < lines.length; i++) lines[i].hidden = !matchesFilter(lines[i].textContent);
  }

  // ---- the device's buttons ----------------------------------------------------------------
  function screenshot() {
    var picture = $('picture');
    if (!picture.naturalWidth) { showReply('no picture yet', true); return; }
    // At the device's pixels (its CSS size times its scale, as turned now), as the console's
    // screenshot is, whatever size the last frame came in.
    var w = viewport ? viewport.width : picture.naturalWidth / screenSize.scale;
    var h = viewport ? viewport.height : picture.naturalHeight / screenSize.scale;
    var canvas = document.createElement('canvas');
    canvas.width = Math.round(w * screenSize.scale);
    canvas.height = Math.round(h * screenSize.scale);
    var g = canvas.getContext('2d');
    g.imageSmoothingQuality = 'high';
    g.drawImage(picture, 0, 0, canvas.width, canvas.height);
    stats.screenshot = { width: canvas.width, height: canvas.height };
    var link = document.createElement('a');
    link.href = canvas.toDataURL('image/png');
    link.download = 'corvel-' + new Date().toISOString().replace(/[:.]/g, '-') + '.png';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    showReply('screenshot saved as ' + link.download);
  }

  function wire() {
    var commandButtons = document.querySelectorAll('button[data-cmd]');
    for (var i = 0; i < commandButtons.length; i++) {
      commandButtons[i].addEventListener('click', function (ev) {
        send({ cmd: ev.currentTarget.dataset.cmd });
      });
    }
    var rotate = document.querySelectorAll('#rotate button');
    for (var j = 0; j < rotate.length; j++) {
      rotate[j].addEventListener('click', function (ev) {
        send({ cmd: 'rotate', orientation: ev.currentTarget.dataset.orientation });
      });
    }
    $('pushFailForm').addEventListener('submit', function (ev) {
      ev.preventDefault();
      send({ cmd: 'push-fail', error: $('pushFailText').value || 'failed' });
    });
    $('openUrlForm').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var url = $('openUrlText').value;
      if (!url) return;
      var command = { cmd: 'open-url', url: url };
      if ($('openUrlSource').value) command.source = $('openUrlSource').value;
      send(command);
    });
    $('btnHandleUrl').addEventListener('click', function () {
      if ($('openUrlText').value) send({ cmd: 'handle-url', url: $('openUrlText').value });
    });
    $('btnScreenshot').addEventListener('click', screenshot);
    $('btnState').addEventListener('click', function () { send({ cmd: 'state' }); });
    $('logFilter').addEventListener('input', refilter);
    var picture = $('picture');
    picture.addEventListener('pointerdown', onPointerDown);
    picture.addEventListener('pointerup', onPointerUp);
    picture.addEventListener('pointercancel', function () { press = null; });
    picture.addEventListener('dragstart', function (ev) { ev.preventDefault(); });
    picture.addEventListener('wheel', onWheel, { passive: false });
    $('screen').addEventListener('keydown', onKeyDown);
    $('screen').addEventListener('paste', onPaste);
    $('openUrlText').addEventListener('input', function (ev) { ev.target.dataset.edited = '1'; });
    kit.send = send;
    layoutPhone();
    connect();
  }

  wire();
})();
