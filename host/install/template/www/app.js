// @ts-check
// One call of each native service, and every event the app sends the page. shell.d.ts (beside
// this bundle's Info.plist) declares them: an editor completes and checks these calls.
(function () {
  'use strict';

  /** @param {string} text */
  function log(text) {
    var item = document.createElement('li');
    item.textContent = text;  // text, never markup: answers come from outside
    var list = document.getElementById('log');
    if (list) list.insertBefore(item, list.firstChild);
  }

  /**
   * @param {string} id
   * @param {() => void} action
   */
  function onClick(id, action) {
    var button = document.getElementById(id);
    if (button) button.addEventListener('click', action, false);
  }

  document.addEventListener('deviceready', function () {
    var status = document.getElementById('status');
    if (status) status.textContent = 'ready';
    // Asks for the notification the app was launched from, if any (receivedLocalNotification).
    shell.exec(null, null, 'LocalNotification', 'ready', []);
  }, false);

  document.addEventListener('receivedLocalNotification', function (event) {
    log('notification ' + event.notificationId + (event.active ? ' (while active)' : ' (tapped)'));
  }, false);

  window.handleOpenURL = function (url) { log('opened ' + url); };
  window.loadError = function () { log('a page failed to load'); };

  document.addEventListener('DOMContentLoaded', function () {
    onClick('notify', function () {
      shell.exec(null, null, 'LocalNotification', 'addNotification',
                 ['hello', { message: 'Hello from My App', badge: 1, soundCon: 1, shockCon: 1 }]);
      log('notification sent');
    });
    onClick('badge', function () {
      shell.exec(function () { log('badge set'); }, null, 'LocalNotification',
                 'setApplicationBadge', [1]);
    });
    onClick('token', function () {
      shell.exec(function (token) { log('push token ' + (token || 'none yet')); }, null,
                 'LocalNotification', 'getPushToken', []);
    });
    onClick('print', function () {
      // print answers through the error callback: that is its answer, not a failure.
      shell.exec(null, function (answer) { log('print answered ' + answer); },
                 'NotificationPlugin', 'print', ['Hello from the page']);
    });
    onClick('sms', function () {
      shell.exec(null, null, 'SMSMsgPlugin', 'sendSms', ['See you at 8', '10086']);
    });
    onClick('share', function () {
      shell.exec(null, null, 'LocalNotification', 'addNotification',
                 ['share', { shockCon: '10', title: 'Look at My App', message: '',
                             soundCon: 'https://example.org/myapp' }]);
    });
  }, false);
})();
