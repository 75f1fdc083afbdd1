// Runs in the Quorvane PC page (http://127.0.0.1:39380/ only). The page posts each input command
// for a shared tab of another origin as a window message to itself; this script hands exactly
// those messages to the service worker, unchanged, and nothing else.
'use strict';

const PC_ORIGIN = 'http://127.0.0.1:39380';

function isTouch(message) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) {
    return false;
  }
  const keys = Object.keys(message).sort();
  return keys.length === 3 && keys[0] === 'command' && keys[1] === 'handle' && keys[2] === 'type' &&
      message.type === 'qv-touch' && typeof message.handle === 'string' &&
      typeof message.command === 'string';
}

window.addEventListener('message', (event) => {
  if (event.source !== window || event.origin !== PC_ORIGIN || !isTouch(event.data)) {
    return;
  }
  chrome.runtime.sendMessage(event.data).catch(() => {
    // The service worker could not take it (the extension is being updated or reloaded): the
    // phone hears nothing back and warns that the command was not confirmed.
  });
});
