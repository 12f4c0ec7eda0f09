/*
 * Builds the page's content policy and the script injected into the web view. The script puts
 * invoke, listen and convertFileSrc on a frozen, non-configurable window.__TOLVECAM__, and adds
 * window.__TOLVECAM_DELIVER__ through which native code pushes events. The key and the asset base
 * go in as JSON string literals, so quotes or backslashes in them stay inside the string.
 */
#include "platform/shell/shell.hpp"

namespace tcm {

std::string content_security_policy(const std::string& asset_origin) {
  // Images and media may come from the page itself and the asset server's origin (images also from
  // data: and https:), and the page may open no connections of its own.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' " +
         asset_origin + " data: https:; media-src 'self' " + asset_origin + "; connect-src 'none'";
}

std::string bridge_script(const std::string& invoke_key, const std::string& asset_base) {
  nlohmann::json key = invoke_key;
  nlohmann::json base = asset_base;
  // Each message carries the key; a reply with an "ok" member resolves to it, anything else
  // rejects with its "error". Events without a listener are queued, at most 64 per event, but only
  // until that event has once had a listener; after that they are dropped. A late first listener
  // gets the queue on a timer, after listen() has returned. convertFileSrc encodes each non-empty
  // segment alone, matching the per-segment decoding on the native side. Once the globals exist,
  // the last message posts kBridgeHello.
  return R"JS((function () {
  'use strict';
  const KEY = )JS" +
         key.dump() + R"JS(;
  const ASSET_BASE = )JS" +
         base.dump() + R"JS(;
  const channel = window.webkit.messageHandlers.tolvecam;
  const listeners = new Map();
  let nextListenerId = 1;
  // Events that came before anyone listened for them (a toast from start-up, say) wait for
  // their first listener instead of being dropped.
  const waiting = new Map();
  const heard = new Set();

  function invoke(cmd, args) {
    const message = JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
    return channel.postMessage(message).then(function (reply) {
      const r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'ok')) return r.ok;
      throw r.error;
    });
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    heard.add(event);
    const early = waiting.get(event);
    if (early) {
      waiting.delete(event);
      setTimeout(function () {
        for (const payload of early) {
          try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
        }
      }, 0);
    }
    return Promise.resolve(function unlisten() {
      const m = listeners.get(event);
      if (m) m.delete(id);
    });
  }

  function convertFileSrc(path) {
    const segments = String(path).split('/').filter(function (s) { return s.length > 0; });
    return ASSET_BASE + '/' + segments.map(encodeURIComponent).join('/');
  }

  function deliver(event, payload) {
    const m = listeners.get(event);
    if (!m) {
      if (!heard.has(event)) {
        if (!waiting.has(event)) waiting.set(event, []);
        const list = waiting.get(event);
        if (list.length < 64) list.push(payload);
      }
      return;
    }
    for (const handler of Array.from(m.values())) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__TOLVECAM__', {
    value: Object.freeze({ invoke: invoke, listen: listen, convertFileSrc: convertFileSrc }),
    writable: false, configurable: false
  });
  Object.defineProperty(window, '__TOLVECAM_DELIVER__', {
    value: deliver, writable: false, configurable: false
  });
  channel.postMessage(JSON.stringify({ key: KEY, cmd: )JS" +
         nlohmann::json(kBridgeHello).dump() + R"JS( }));
})();
)JS";
}

}  // namespace tcm
