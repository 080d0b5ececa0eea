// What the panel's parts share: small helpers that put the host's data into the page as text
// (never as markup, every field checked for its type), and the registry through which each part
// takes the events it draws. Loaded first; panel.js, loaded last, owns the connection.
(function () {
  'use strict';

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
  function isObject(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }

  window.corvelPanelKit = {
    $: $, str: str, num: num, el: el, button: button, isObject: isObject,
    handlers: {},         // event name -> function (event): each part adds the ones it draws
    stateListeners: [],   // functions (device state) called with each `state` reply's device
    // Sends a console command to the host; false when there is no connection (panel.js).
    send: function () { return false; },
    appActive: true,      // whether the app is in front: the page gets input only then
    appName: 'App',       // the name under the app's icon (the bundle's display name)
    BANNER_MS: 5000       // a banner stays this long unless tapped
  };
})();
