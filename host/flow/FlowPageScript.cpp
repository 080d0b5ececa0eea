/*
 * Builds JavaScript source as strings and runs none of it; the runner sends the result through the
 * console's eval command. Both functions put the caller's text in as a JSON string literal, so
 * quotes, backslashes and line breaks in it cannot end the literal early. Bytes that are not UTF-8
 * become U+FFFD, where a plain dump would throw.
 */
#include "host/flow/FlowPageScript.h"

#include <nlohmann/json.hpp>

namespace {

// The text goes in as a JSON string literal, never pasted raw.
constexpr const char* kFind = R"JS((function (want, scroll) {
  function norm(s) { return String(s == null ? '' : s).replace(/\s+/g, ' ').trim(); }
  function shown(el) {
    if (!el.getClientRects().length) return false;
    var st = getComputedStyle(el);
    return st.visibility !== 'hidden' && st.display !== 'none';
  }
  function names(el) {
    var out = [el.getAttribute('aria-label')];
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') &&
        typeof el.value === 'string') out.push(el.value);
    if (el.labels) for (var i = 0; i < el.labels.length; i++) out.push(el.labels[i].innerText);
    out.push(el.innerText);
    return out.map(norm).filter(function (s) { return s.length; });
  }
  want = norm(want);
  var exact = [], partial = [];
  var all = document.body ? document.body.querySelectorAll('*') : [];
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || !shown(el)) continue;
    var n = names(el);
    if (n.indexOf(want) >= 0) exact.push(el);
    else if (n.some(function (s) { return s.indexOf(want) >= 0; })) partial.push(el);
  }
  var pool = exact.length ? exact : partial;
  var inner = pool.filter(function (el) {
    return !pool.some(function (o) { return o !== el && el.contains(o); });
  });
  var el = inner[0];
  if (!el) return '';
  if (!scroll) return '1';
  el.scrollIntoView({block: 'center', inline: 'center'});
  var r = el.getBoundingClientRect();
  var x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
  var y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
  return JSON.stringify({x: Math.round(x), y: Math.round(y)});
}))JS";

}  // namespace

// The script collapses white space in the wanted text and in the names it compares, so a line
// break inside a label does not prevent a match. It answers an empty string when nothing matches.
std::string FlowPageScript::find(const std::string& text, bool scroll) {
  // kFind is a function in parentheses, so adding arguments makes it a call: text OK with scroll
  // gives (function ...)("OK", true).
  return std::string(kFind) + "(" +
         nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ", " + (scroll ? "true" : "false") + ")";
}

// Boolean applies JavaScript's own truth rules: a script worth 0 gives "false", a non-empty string
// "true". A throw is not caught here.
std::string FlowPageScript::truth(const std::string& script) {
  // Indirect eval: the expression runs in the page's global scope, as written.
  return "String(Boolean((0, eval)(" +
         nlohmann::json(script).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ")))";
}
