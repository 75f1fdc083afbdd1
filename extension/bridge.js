// Runs in the Quorvane PC page (http://127.0.0.1:39380/ only). The page posts each input command
// for a shared tab of another origin as a window message to itself; this script hands exactly
// those messages (the shape isTouch of touch.js accepts) to the service worker, unchanged, and
// nothing else.
'use strict';

const PC_ORIGIN = 'http://127.0.0.1:39380';

window.addEventListener('message', (event) => {
  if (event.source !== window || event.origin !== PC_ORIGIN || !isTouch(event.data)) {
    return;
  }
  chrome.runtime.sendMessage(event.data).catch(() => {
    // The service worker could not take it (the extension is being updated or reloaded): the
    // phone hears nothing back and warns that the command was not confirmed.
  });
});
