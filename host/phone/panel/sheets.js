// What the OS shows over the page: banners, alerts and the page's own dialogs, the SMS composer,
// the share sheet, the launch image, a URL opened outside the app and the sound cue. Each is
// answered with the console's command for it and leaves the screen once answered: here, or
// anywhere else (the console, another panel, a flow, the desktop: the host says `answered`), or
// when it goes without an answer (`dismiss`).
(function () {
  'use strict';
  var kit = window.corvelPanelKit, $ = kit.$, str = kit.str, num = kit.num, el = kit.el,
      button = kit.button;
  function send(command) { return kit.send(command); }

  var SHARE_TARGETS = ['sinaweibo', 'tencentweibo', 'wechatsession', 'wechattimeline', 'qzone',
                       'qq', 'renren', 'douban', 'email', 'sms'];
  // The names a person knows the share targets by; the service's own names stay in the commands.
  var SHARE_NAMES = {
    sinaweibo: 'Sina Weibo', tencentweibo: 'Tencent Weibo', wechatsession: 'WeChat',
    wechattimeline: 'WeChat Moments', qzone: 'Qzone', qq: 'QQ', renren: 'Renren',
    douban: 'Douban', email: 'Email', sms: 'SMS'
  };

  function targetName(target) {
    return Object.prototype.hasOwnProperty.call(SHARE_NAMES, target) ? SHARE_NAMES[target] : target;
  }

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
    head.appendChild(el('span', 'banner-app', kit.appName));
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
    setTimeout(function () { if (presentations[id] === banner) removePresentation(id); }, kit.BANNER_MS);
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
    setTimeout(function () { if (toast.parentNode) toast.parentNode.removeChild(toast); }, kit.BANNER_MS);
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
      var choice = button(targetName(target), function () {
        if (send({ cmd: 'share', id: id, target: target })) removePresentation(id);
      }, 'share-target');
      choice.dataset.target = target;
      choice.title = target;
      grid.appendChild(choice);
    });
    sheet.appendChild(grid);
    sheet.appendChild(button('Cancel', function () {
      if (send({ cmd: 'share-cancel', id: id })) removePresentation(id);
    }, 'share-cancel'));
    var cover = el('div', 'cover bottom');
    cover.appendChild(sheet);
    addSheet(id, cover, 'share');
  }

  // `dismiss` and `answered` both name what went by its id.
  function onGone(e) {
    var id = e.presentation;
    if (typeof id === 'number') removePresentation(id);
  }

  function onSplash(e) { $('splash').hidden = e.shown !== true; }

  kit.clearPresentations = clearPresentations;
  var handlers = { alert: onAlert, banner: onBanner, sound: onSound, openURL: onOpenURL,
                   composer: onComposer, share: onShare, dismiss: onGone, answered: onGone,
                   splash: onSplash };
  Object.keys(handlers).forEach(function (name) { kit.handlers[name] = handlers[name]; });
})();
