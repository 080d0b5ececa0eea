// The notification centre: the notifications the device has delivered and nobody has tapped yet,
// newest first, each one tapped as its banner would be (`tap-banner`). Drawn from the device's
// own list in each `state` reply, so a banner tapped on the console, or one the device dropped,
// leaves the list here too.
(function () {
  'use strict';
  var kit = window.corvelPanelKit, $ = kit.$, str = kit.str, el = kit.el;

  var SHOWN = 64;  // entries drawn; the device keeps a bounded list anyway

  function entryOf(delivered) {
    if (!kit.isObject(delivered) || typeof delivered.id !== 'string') return null;
    var n = kit.isObject(delivered.notification) ? delivered.notification : {};
    return { id: delivered.id, body: str(n.alertBody), badge: n.applicationIconBadgeNumber };
  }

  function draw(device) {
    if (!Array.isArray(device.delivered)) return;
    var entries = device.delivered.map(entryOf).filter(Boolean).reverse().slice(0, SHOWN);
    var list = $('notifications');
    list.textContent = '';
    entries.forEach(function (entry) {
      var item = el('li', 'notification');
      var card = kit.button('', function () {
        if (kit.send({ cmd: 'tap-banner', id: entry.id })) card.disabled = true;
      }, 'notification-card');
      card.dataset.delivery = entry.id;
      card.title = 'tap it (tap-banner ' + entry.id + ')';
      var head = el('span', 'notification-head');
      head.appendChild(el('span', 'notification-app', kit.appName));
      head.appendChild(el('span', 'notification-id', entry.id));
      card.appendChild(head);
      card.appendChild(el('span', 'notification-body', entry.body || '(no text)'));
      item.appendChild(card);
      list.appendChild(item);
    });
    $('notificationCount').textContent = entries.length ? String(entries.length) : '';
    $('noNotifications').hidden = entries.length > 0;
  }

  kit.stateListeners.push(draw);
})();
