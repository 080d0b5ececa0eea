// The page side of the native bridge. Calls go to the app through the binding that the host
// installs (window.__shellBridge, one text argument); answers come back as scripts that call
// shell.callbackSuccess / shell.callbackError, and native events as shell.fireDocumentEvent.
(function (window, document) {
  'use strict';
  if (window.shell) return;

  var STATUS_NO_RESULT = 0;
  var STATUS_OK = 1;
  var callbacks = {};
  var counter = 0;
  var deviceReadyFired = false;

  function report(where, error) {
    if (window.console && console.error) console.error('shell: ' + where, error);
  }

  function call(fn, value, where) {
    if (typeof fn !== 'function') return;
    try {
      fn(value);
    } catch (error) {
      report(where, error);
    }
  }

  function settle(id, args, success) {
    var entry = callbacks[id];
    if (!entry) return;
    args = args || {};
    if (!args.keepCallback) delete callbacks[id];
    if (success) {
      if (args.status === STATUS_NO_RESULT) return;
      call(args.status === STATUS_OK ? entry.success : entry.fail, args.message,
           'success callback of ' + id);
    } else {
      call(entry.fail, args.message, 'error callback of ' + id);
    }
  }

  function fireDocumentEvent(type, data) {
    var event = document.createEvent('Events');
    event.initEvent(type, false, false);
    if (data) {
      for (var key in data) {
        if (Object.prototype.hasOwnProperty.call(data, key)) event[key] = data[key];
      }
    }
    document.dispatchEvent(event);
  }

  var shell = {
    // Calls the action of a native service. The page gets one answer on success or fail
    // (more when the native side keeps the callback); without either, the call is "INVALID"
    // and nothing comes back.
    exec: function (success, fail, service, action, args) {
      var callbackId = 'INVALID';
      if (typeof success === 'function' || typeof fail === 'function') {
        callbackId = String(service) + (++counter);
        callbacks[callbackId] = { success: success, fail: fail };
      }
      if (args === undefined || args === null) args = [];
      if (!Array.isArray(args)) args = [args];
      var text;
      try {
        text = JSON.stringify([callbackId, String(service), String(action), args]);
      } catch (error) {
        delete callbacks[callbackId];
        report('arguments of ' + service + '.' + action + ' cannot be sent', error);
        call(fail, 'Arguments cannot be sent: ' + error, 'error callback of ' + callbackId);
        return callbackId;
      }
      if (typeof window.__shellBridge !== 'function') {
        delete callbacks[callbackId];
        report('no native bridge; ' + service + '.' + action + ' is not sent');
        call(fail, 'No native bridge', 'error callback of ' + callbackId);
        return callbackId;
      }
      window.__shellBridge(text);
      return callbackId;
    },
    callbackSuccess: function (callbackId, args) {
      settle(callbackId, args, true);
    },
    callbackError: function (callbackId, args) {
      settle(callbackId, args, false);
    },
    fireDocumentEvent: fireDocumentEvent,
    // Runs fn once the page is ready for native calls (at once when it already is).
    onDeviceReady: function (fn) {
      if (deviceReadyFired) {
        setTimeout(function () { call(fn, undefined, 'deviceready handler'); }, 0);
      } else {
        document.addEventListener('deviceready', function () {
          call(fn, undefined, 'deviceready handler');
        }, false);
      }
    },
    isDeviceReady: function () {
      return deviceReadyFired;
    },
    // Callbacks still waiting for an answer, by id (for diagnostics).
    pendingCallbackIds: function () {
      return Object.keys(callbacks);
    }
  };

  function fireDeviceReady() {
    if (deviceReadyFired) return;
    deviceReadyFired = true;
    fireDocumentEvent('deviceready');
  }

  window.shell = shell;
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', fireDeviceReady, false);
  } else {
    setTimeout(fireDeviceReady, 0);
  }
})(window, document);
