// The messages the extension passes on. To the tab: the PC page's input command for a shared tab, an object
// of exactly `type` "qv-touch", `handle` and `command` (both text). Loaded by the bridge script and
// by the service worker.
'use strict';

function isTouch(message) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) {
    return false;
  }
  const keys = Object.keys(message).sort();
  return keys.length === 3 && keys[0] === 'command' && keys[1] === 'handle' && keys[2] === 'type' &&
      message.type === 'qv-touch' && typeof message.handle === 'string' &&
      typeof message.command === 'string';
}

// The tab script's answer to one command: the same handle and command, and whether it applied it.
function isApplied(message) {
  return !!message && typeof message === 'object' && message.type === 'qv-applied' &&
      typeof message.handle === 'string' && typeof message.command === 'string' &&
      typeof message.applied === 'boolean';
}
