// The device panel: the phone's picture and the OS around it, driven over the panel's WebSocket.
// Everything the host sends is data from the app's pages and the device: it goes into the page
// as text (textContent), never as markup, and every field is checked for its type before use.
(function () {
  'use strict';

  var LOG_LIMIT = 2000;       // lines kept in the log pane
  var BANNER_MS = 5000;       // a banner stays this long unless tapped
  var TEXT_LIMIT = 10000;     // characters sent by one paste
  var TAP_SLOP = 6;           // CSS px a press may move and still be a tap
  var SHARE_TARGETS = ['sinaweibo', 'tencentweibo', 'wechatsession', 'wechattimeline', 'qzone',
                       'qq', 'renren', 'douban', 'email', 'sms'];
  var NAMED_KEYS = { Enter: 1, Backspace: 1, Tab: 1, Escape: 1, ArrowLeft: 1, ArrowRight: 1,
                     ArrowUp: 1, ArrowDown: 1 };
  var INPUT_COMMANDS = { tap: 1, drag: 1, scroll: 1, type: 1, key: 1, state: 1, eval: 1 };

  function $(id) { return document.getElementById(id); }
  function str(v) { return typeof v === 'string' ? v : (v === undefined || v === null ? '' : String(v)); }
  function num(v, fallback) { return typeof v === 'number' && isFinite(v) ? v : fallback; }
  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = str(text);
    return e;
  }
  function button(text, onClick, className) {
    var b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  // What tests and the benchmark read back.
  var stats = window.corvelPanel = { frames: 0, connected: false, hello: null, replies: {},
                                     viewport: null };

  // ---- the connection ----------------------------------------------------------------------
  var socket = null, retryMs = 250, hostGone = false;

  function socketURL() {
    var base = location.pathname.replace(/[^/]*$/, '');
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + base + 'ws';
  }

  function showConnection(kind, text) {
    var c = $('connection');
    c.className = 'connection ' + kind;
    c.textContent = text;
  }

  function connect() {
    if (hostGone) return;
    var ws;
    try { ws = new WebSocket(socketURL()); } catch (e) { scheduleReconnect(); return; }
    socket = ws;
    ws.onopen = function () {
      retryMs = 250;
      stats.connected = true;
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
      if (hostGone) return;
      showConnection('disconnected', 'disconnected from the host; reconnecting…');
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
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
    hello: onHello, frame: onFrame, log: onLog, reply: onReply, error: onError,
    alert: onAlert, banner: onBanner, badge: onBadge, sound: onSound, openURL: onOpenURL,
    composer: onComposer, share: onShare, dismiss: onDismiss, splash: onSplash, exit: onExit
  };

  function handle(event) {
    var name = str(event.event);
    if (Object.prototype.hasOwnProperty.call(handlers, name)) handlers[name](event);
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
    // The host replays what still waits for an answer: start from a clean screen.
    clearPresentations();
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
    if (ev.target !== $('picture') || ev.button !== 0) return;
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
    if (ev.target !== $('picture')) return;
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
    if (ev.target !== $('screen') || ev.ctrlKey || ev.metaKey || ev.altKey) return;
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
    if (ev.target !== $('screen')) return;
    ev.preventDefault();
    var text = ev.clipboardData ? ev.clipboardData.getData('text/plain') : '';
    if (text) typeText(text.slice(0, TEXT_LIMIT));
  }

  // ---- the OS around the page --------------------------------------------------------------
  var presentations = {};  // presentation id -> its element

  function clearPresentations() {
    Object.keys(presentations).forEach(function (id) { removePresentation(id); });
  }

  function removePresentation(id) {
    var e = presentations[id];
    if (!e) return;
    delete presentations[id];
    if (e.parentNode) e.parentNode.removeChild(e);
  }

  function presentationId(e) {
    var id = e.id;
    return typeof id === 'number' && isFinite(id) && id >= 0 ? id : null;
  }

  function addSheet(id, node, kind) {
    node.dataset.presentation = String(id);
    node.dataset.kind = kind;
    removePresentation(id);
    presentations[id] = node;
    $('sheets').appendChild(node);
  }

  function onAlert(e) {
    var id = presentationId(e);
    if (id === null) return;
    var box = el('div', 'alert');
    box.setAttribute('role', 'alertdialog');
    if (str(e.title)) box.appendChild(el('h3', 'alert-title', e.title));
    if (str(e.message)) box.appendChild(el('p', 'alert-message', e.message));
    var field = null;
    if (Object.prototype.hasOwnProperty.call(e, 'defaultText')) {
      field = el('input', 'alert-field');
      field.value = str(e.defaultText);
      box.appendChild(field);
    }
    var row = el('div', 'alert-buttons');
    var labels = Array.isArray(e.buttons) ? e.buttons : [];
    if (!labels.length) labels = ['OK'];
    labels.forEach(function (label, index) {
      var cls = index === e.cancelButtonIndex ? 'alert-button cancel' : 'alert-button';
      row.appendChild(button(label, function () {
        var command = { cmd: 'button', id: id, index: index };
        if (field) command.text = field.value;
        if (send(command)) removePresentation(id);
      }, cls));
    });
    box.appendChild(row);
    var cover = el('div', 'cover');
    cover.appendChild(box);
    addSheet(id, cover, 'alert');
    if (field) field.focus();
  }

  function onBanner(e) {
    var id = presentationId(e);
    if (id === null) return;
    var delivery = e.notification;
    var banner = el('div', 'banner');
    banner.setAttribute('role', 'button');
    banner.dataset.presentation = String(id);
    var head = el('div', 'banner-head');
    head.appendChild(el('span', 'banner-app', 'CORVEL'));
    head.appendChild(el('span', 'banner-time', 'now'));
    banner.appendChild(head);
    banner.appendChild(el('div', 'banner-body', str(e.alertBody) || '(no text)'));
    banner.addEventListener('click', function () {
      if (delivery === undefined || delivery === null) return;
      if (send({ cmd: 'tap-banner', id: str(delivery) })) removePresentation(id);
    });
    removePresentation(id);
    presentations[id] = banner;
    $('banners').appendChild(banner);
    setTimeout(function () { if (presentations[id] === banner) removePresentation(id); }, BANNER_MS);
  }

  function onBadge(e) {
    var n = num(e.number, 0);
    var badge = $('badge');
    badge.hidden = n === 0;
    badge.textContent = n === 0 ? '' : String(n);
  }

  function onSound(e) {
    var cue = $('soundCue');
    cue.setAttribute('aria-label', 'sound ' + str(e.soundId));
    cue.classList.remove('playing');
    cue.getBoundingClientRect();  // restarts the animation
    cue.classList.add('playing');
  }

  function onOpenURL(e) {
    var toast = el('div', 'toast', 'Opened outside the app: ' + str(e.url));
    $('banners').appendChild(toast);
    setTimeout(function () { if (toast.parentNode) toast.parentNode.removeChild(toast); }, BANNER_MS);
  }

  function onComposer(e) {
    var id = presentationId(e);
    if (id === null) return;
    var sheet = el('div', 'sheet composer');
    sheet.appendChild(el('h3', 'sheet-title', 'New Message'));
    var to = el('div', 'composer-to');
    to.appendChild(el('span', 'label', 'To: '));
    (Array.isArray(e.recipients) ? e.recipients : []).forEach(function (r) {
      to.appendChild(el('span', 'recipient', r));
    });
    sheet.appendChild(to);
    sheet.appendChild(el('div', 'composer-body', e.body));
    var row = el('div', 'sheet-buttons');
    [['Cancel', 0], ['Send', 1], ['Fail to send', 2]].forEach(function (outcome) {
      row.appendChild(button(outcome[0], function () {
        if (send({ cmd: 'composer', id: id, index: outcome[1] })) removePresentation(id);
      }, 'composer-outcome'));
    });
    sheet.appendChild(row);
    var cover = el('div', 'cover bottom');
    cover.appendChild(sheet);
    addSheet(id, cover, 'composer');
  }

  function onShare(e) {
    var id = presentationId(e);
    if (id === null) return;
    var sheet = el('div', 'sheet share');
    sheet.appendChild(el('h3', 'sheet-title', 'Share'));
    if (str(e.text)) sheet.appendChild(el('p', 'share-text', e.text));
    var image = e.image && typeof e.image === 'object' ? e.image : null;
    var picture = image && typeof image.picture === 'string' &&
      image.picture.indexOf('data:image/jpeg;base64,') === 0 ? image.picture : null;
    if (picture) {
      var img = el('img', 'share-picture');
      img.alt = 'the image to share';
      img.src = picture;
      sheet.appendChild(img);
    }
    sheet.appendChild(el('p', 'share-image', image
      ? 'image ' + num(image.width, 0) + ' × ' + num(image.height, 0) + ' px, ' +
        num(image.bytes, 0) + ' bytes'
      : 'no image'));
    var grid = el('div', 'share-targets');
    var targets = Array.isArray(e.targets) && e.targets.length ? e.targets.map(str) : SHARE_TARGETS;
    targets.forEach(function (target) {
      grid.appendChild(button(target, function () {
        if (send({ cmd: 'share', id: id, target: target })) removePresentation(id);
      }, 'share-target'));
    });
    sheet.appendChild(grid);
    sheet.appendChild(button('Cancel', function () {
      if (send({ cmd: 'share-cancel', id: id })) removePresentation(id);
    }, 'share-cancel'));
    var cover = el('div', 'cover bottom');
    cover.appendChild(sheet);
    addSheet(id, cover, 'share');
  }

  function onDismiss(e) {
    var id = e.presentation;
    if (typeof id === 'number') removePresentation(id);
  }

  function onSplash(e) { $('splash').hidden = e.shown !== true; }

  function onExit(e) {
    hostGone = true;
    showConnection('gone', 'the host has exited (status ' + num(e.status, 0) + ')');
    if (socket) socket.close();
  }

  // ---- replies, state and the log ----------------------------------------------------------
  function showReply(text, isError) {
    var r = $('lastReply');
    r.textContent = text;
    r.classList.toggle('error', !!isError);
  }

  function onReply(e) {
    var cmd = str(e.cmd);
    stats.replies[cmd] = e;
    if (cmd === 'state') {
      var shown = {};
      ['state', 'page', 'splash'].forEach(function (k) { if (k in e) shown[k] = e[k]; });
      $('state').textContent = JSON.stringify(shown, null, 2);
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
    var canvas = document.createElement('canvas');
    canvas.width = picture.naturalWidth;
    canvas.height = picture.naturalHeight;
    canvas.getContext('2d').drawImage(picture, 0, 0);
    var link = document.createElement('a');
    link.href = canvas.toDataURL('image/png');
    link.download = 'corvel-' + new Date().toISOString().replace(/[:.]/g, '-') + '.png';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    showReply('screenshot saved as ' + link.download);
  }

  function tick() {
    var d = new Date();
    $('clock').textContent = ('0' + d.getHours()).slice(-2) + ':' + ('0' + d.getMinutes()).slice(-2);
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
    tick();
    setInterval(tick, 30000);
    layoutPhone();
    connect();
  }

  wire();
})();
