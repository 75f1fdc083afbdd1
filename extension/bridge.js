// Runs in the Quorvane PC page (http://127.0.0.1:39380/ only). The page posts each input command
// for a shared tab of another origin as a window message to itself; this script hands exactly
// those messages (the shape isTouch of touch.js accepts) to the service worker, unchanged, and
// nothing else, and gives the tab's answer (whether it applied the command) back to the page.
'use strict';

const PC_ORIGIN = 'http://127.0.0.1:39380';

window.addEventListener('message', (event) => {
  if (event.source !== window || event.origin !== PC_ORIGIN || !isTouch(event.data)) {
    return;
  }
  const {handle, command} = event.data;
  chrome.runtime.sendMessage(event.data).then((answer) => {
    if (isApplied(answer) && answer.handle === handle && answer.command === command) {
      window.postMessage({type: 'qv-applied', handle, command, applied: answer.applied}, PC_ORIGIN);
    }
  }).catch(() => {
    // The service worker could not take it (the extension is being updated or reloaded): the
    // page hears no answer and the phone is told that the command was not applied.
  });
});
