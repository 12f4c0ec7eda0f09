// The page's view of the native side: commands, events and asset URLs.
(function () {
  'use strict';
  const shell = window.__TOLVECAM__;
  const missing = () => Promise.reject('The Tolvecam bridge is not available.');
  window.tolvecam = Object.freeze({
    // Resolves with the command's answer; rejects with its error text.
    invoke: (cmd, args) => (shell ? shell.invoke(cmd, args || {}) : missing()),
    // Resolves with a function that stops listening.
    listen: (event, handler) =>
      shell ? shell.listen(event, (e) => handler(e.payload)) : Promise.resolve(() => {}),
    // A URL the page may load for a file inside the clips folder.
    assetUrl: (path) => (shell ? shell.convertFileSrc(path) : ''),
  });
})();
