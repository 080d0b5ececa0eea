// The demo page: one button for every native action, and a list of everything that comes back
// (callbacks, document events, the native side's calls into the page).
(function () {
  'use strict';

  var log = [];  // also read by tests through the console's eval

  function show(kind, text, isError) {
    var entry = kind + ': ' + text;
    log.push(entry);
    var list = document.getElementById('events');
    if (!list) return;
    var item = document.createElement('li');
    if (isError) item.className = 'error';
    item.textContent = entry;  // text, never markup: values come from outside
    list.insertBefore(item, list.firstChild);
  }

  function describe(value) {
    if (value === undefined) return 'undefined';
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  function field(id) { return document.getElementById(id).value; }

  // The picture the share sheet offers with the text: one of the bundle's own.
  function shareImageURL() { return new URL('share.png', location.href).href; }

  function call(service, action, args, label) {
    var name = label || service + '.' + action;
    shell.exec(function (result) { show(name + ' ok', describe(result)); },
               function (error) { show(name + ' error', describe(error), true); },
               service, action, args);
    show('sent', name);
  }

  var actions = {
    ready: function () { call('LocalNotification', 'ready', []); },
    addNotification: function () {
      call('LocalNotification', 'addNotification',
           [field('nid'), { message: field('nmsg'), badge: field('nbadge'), soundCon: 0, shockCon: 1 }]);
    },
    queueNotification: function () {
      call('LocalNotification', 'queueNotification',
           [field('nid'), { message: field('nmsg') + ' (queued)', badge: field('nbadge') }]);
    },
    cancelNotification: function () { call('LocalNotification', 'cancelNotification', [field('nid')]); },
    cancelAllNotifications: function () { call('LocalNotification', 'cancelAllNotifications', []); },
    getApplicationBadge: function () { call('LocalNotification', 'getApplicationBadge', []); },
    setApplicationBadge: function () {
      call('LocalNotification', 'setApplicationBadge', [parseInt(field('nbadge'), 10) || 0]);
    },
    getPushToken: function () { call('LocalNotification', 'getPushToken', []); },
    share: function () {
      call('LocalNotification', 'addNotification',
           [field('nid'), { shockCon: '10', title: field('nmsg'), message: shareImageURL(),
                            soundCon: location.href }],
           'share sheet');
    },
    print: function () { call('NotificationPlugin', 'print', [field('ptext'), 'demo']); },
    show: function () { call('NotificationPlugin', 'show', [parseInt(field('nbadge'), 10) || 0]); },
    sendSms: function () { call('SMSMsgPlugin', 'sendSms', [field('sbody'), field('sto')]); }
  };

  // Raised by the native side.
  window.loadError = function () { show('loadError', 'a load failed', true); };
  window.handleOpenURL = function (url) { show('handleOpenURL', url); };

  document.addEventListener('receivedLocalNotification', function (e) {
    show('receivedLocalNotification', 'active=' + e.active + ' notificationId=' + e.notificationId);
  }, false);
  document.addEventListener('deviceready', function () {
    document.getElementById('status').textContent = 'ready · ' + navigator.userAgent.split(')')[0] + ')';
    show('deviceready', location.href);
    call('LocalNotification', 'ready', []);
  }, false);

  document.addEventListener('DOMContentLoaded', function () {
    var buttons = document.querySelectorAll('button[data-action]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', function (e) {
        actions[e.currentTarget.getAttribute('data-action')]();
      }, false);
    }
  }, false);

  window.demo = { log: log, actions: actions };
})();
