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

  // What the list shows now. Every state reply comes here, and most change nothing in it: the
  // list is drawn again only when its entries change, since a press and its release on either
  // side of a redraw meet two different buttons and make no click.
  var drawn = null;
  var RETRY_MS = 5000;  // a tapped card that is still listed then (its tap failed) takes taps again

  function draw(device) {
    if (!Array.isArray(device.delivered)) return;
    var entries = device.delivered.map(entryOf).filter(Boolean).reverse().slice(0, SHOWN);
    var signature = JSON.stringify([kit.appName, entries]);
    if (signature === drawn) return;
    drawn = signature;
    var list = $('notifications');
    list.textContent = '';
    entries.forEach(function (entry) {
      var item = el('li', 'notification');
      var card = kit.button('', function () {
        if (!kit.send({ cmd: 'tap-banner', id: entry.id })) return;
        card.disabled = true;
        setTimeout(function () { card.disabled = false; }, RETRY_MS);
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
