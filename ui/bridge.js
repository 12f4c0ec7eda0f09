// The page's view of the native side: commands, events and asset URLs.
(function () {
  'use strict';
  const shell = window.__TOLVECAM__;
  window.tolvecam = Object.freeze({
    invoke: (cmd, args) => shell.invoke(cmd, args || {}),
    listen: (event, handler) => shell.listen(event, (e) => handler(e.payload)),
    assetUrl: (path) => shell.convertFileSrc(path),
  });
})();
