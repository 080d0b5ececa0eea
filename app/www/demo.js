// The demo page: one button for every native action, and a list of everything that comes back
// (callbacks, document events, the native side's calls into the page).
(function () {
  'use strict';

  var log = [];  // also read by tests through the console's eval

  // How many answers the strip at the top keeps in sight.
  var LATEST = 3;

  // className: '' for an answer, 'error' for a failure, 'answer-on-error' for an answer that
  // comes by the error callback (print's, by design).
  function show(kind, text, className) {
    var entry = kind + ': ' + text;
    log.push(entry);
    ['events', 'latest'].forEach(function (id) {
      var list = document.getElementById(id);
      if (!list) return;
      var item = document.createElement('li');
      if (className) item.className = className;
      item.textContent = entry;  // text, never markup: values come from outside
      list.insertBefore(item, list.firstChild);
      if (id === 'latest') while (list.children.length > LATEST) list.removeChild(list.lastChild);
    });
  }

  function describe(value) {
    if (value === undefined) return 'undefined';
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  function field(id) { return document.getElementById(id).value; }

  // The picture the share sheet offers with the text: one of the bundle's own.
  function shareImageURL() { return new URL('share.png', location.href).href; }

  // answersOnError: the plugin gives its answer to the error callback (print does): that is
  // its answer, not a failure.
  function call(service, action, args, label, answersOnError) {
    var name = label || service + '.' + action;
    shell.exec(function (result) { show(name + ' ok', describe(result)); },
               function (error) {
                 if (answersOnError) show(name + ' answer (by the error callback)', describe(error),
                                          'answer-on-error');
                 else show(name + ' error', describe(error), 'error');
               },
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
    print: function () {
      call('NotificationPlugin', 'print', [field('ptext'), 'demo'], undefined, true);
    },
    show: function () { call('NotificationPlugin', 'show', [parseInt(field('nbadge'), 10) || 0]); },
    sendSms: function () { call('SMSMsgPlugin', 'sendSms', [field('sbody'), field('sto')]); }
  };

  // Raised by the native side.
  window.loadError = function () { show('loadError', 'a load failed', 'error'); };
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
