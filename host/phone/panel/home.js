// The phone's home screen: while the app is not in front the phone shows what a phone shows
// then (the time, the app's icon, the bundle's picture or else its name's first letter, with its
// name and badge) instead of the page, and nothing reaches the page; tapping the icon brings the
// app back (`reopen`).
(function () {
  'use strict';
  var kit = window.corvelPanelKit, $ = kit.$, str = kit.str, num = kit.num;

  var DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
  var MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
                'September', 'October', 'November', 'December'];

  function two(n) { return ('0' + n).slice(-2); }

  function tick() {
    var d = new Date();
    var time = two(d.getHours()) + ':' + two(d.getMinutes());
    $('clock').textContent = time;
    $('homeTime').textContent = time;
    $('homeDate').textContent = DAYS[d.getDay()] + ', ' + d.getDate() + ' ' + MONTHS[d.getMonth()];
  }

  function setAppState(state) {
    // Inactive is a moment on the way in or out (the launch image stands for the first): the
    // page takes no input then either, but the home screen is the background's.
    kit.appActive = state !== 'inactive' && state !== 'background';
    var home = state === 'background';
    $('home').hidden = !home;
    $('screen').setAttribute('aria-label', home ? 'The home screen; tap the app to open it'
                                                : 'The page; click to tap, type to type');
  }

  function setName(name) {
    kit.appName = name || 'App';
    $('appIconName').textContent = kit.appName;
    $('appIconLetter').textContent = Array.from(kit.appName)[0] || '?';
  }

  // The host serves the bundle's icon beside the panel's files when it has one that decodes (the
  // hello names it); the letter stays until the picture has loaded, and when it does not.
  function setIcon(name) {
    var image = $('appIconImage');
    var shown = function (ok) {
      image.hidden = !ok;
      $('appIconLetter').hidden = ok;
      $('appIconTile').classList.toggle('has-image', ok);
    };
    image.onload = function () { shown(image.naturalWidth > 0); };
    image.onerror = function () { shown(false); };
    shown(false);
    if (/^[A-Za-z0-9_-]{1,64}$/.test(name)) image.src = name;
    else image.removeAttribute('src');
  }

  kit.handlers.appState = function (e) { setAppState(str(e.state)); };
  kit.handlers.badge = function (e) {
    var n = num(e.number, 0);
    var badge = $('badge');
    badge.hidden = n === 0;
    badge.textContent = n === 0 ? '' : String(n);
  };
  kit.stateListeners.push(function (device) {
    if (typeof device.state === 'string') setAppState(device.state);
    if (typeof device.badge === 'number') kit.handlers.badge({ number: device.badge });
  });
  kit.setAppName = setName;
  kit.setAppIcon = setIcon;
  kit.setAppState = setAppState;

  $('appIcon').addEventListener('click', function () { kit.send({ cmd: 'reopen' }); });
  setName(kit.appName);
  tick();
  setInterval(tick, 15000);
})();
