// Quorvane tab script: runs once inside a shared tab, registers the tab's
// capture handle and applies the input commands that the PC page passes on.
// Loaded by the test page on the bridge's own origin, or injected into any
// other tab by the Quorvane browser extension. Evaluates to the handle.
(() => {
  'use strict';

  const BRIDGE_ORIGIN = 'http://127.0.0.1:39380';
  const SCROLL_STEP = 220;
  const TEXT_INPUT_TYPES = new Set(['text', 'search', 'tel', 'url']);

  function uuid() {
    if (typeof crypto.randomUUID === 'function') {
      return crypto.randomUUID();
    }
    // Outside a secure context randomUUID is missing: build the same
    // version 4 text form from the cryptographic generator.
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' +
        hex.slice(16, 20) + '-' + hex.slice(20);
  }

  const handle = 'qv-' + uuid();
  let active = true;
  let selectedField = null;
  let channel = null;
  const onBridgeOrigin = location.origin === BRIDGE_ORIGIN;

  try {
    navigator.mediaDevices.setCaptureHandleConfig(
        {handle, exposeOrigin: true, permittedOrigins: [BRIDGE_ORIGIN]});
  } catch (error) {
    // No capture handle here (a frame, or no media devices): the PC page
    // then offers view only for this tab.
  }

  function editableSelection() {
    const field = selectedField;
    if (!field || document.activeElement !== field || field.readOnly || field.disabled) {
      return null;
    }
    if (field instanceof HTMLTextAreaElement) {
      return field;
    }
    if (field instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(field.type)) {
      return field;
    }
    return null;
  }

  function changed(field) {
    field.dispatchEvent(new Event('input', {bubbles: true}));
  }

  function editField(type, command) {
    const field = editableSelection();
    if (!field) {
      return;
    }
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    if (type === 'text') {
      const text = command.slice(5);
      if (field.maxLength >= 0 &&
          field.value.length - (end - start) + text.length > field.maxLength) {
        return;
      }
      field.setRangeText(text, start, end, 'end');
      changed(field);
      return;
    }
    const name = command.slice(4);
    if (name === 'Backspace') {
      if (start !== end) {
        field.setRangeText('', start, end, 'end');
      } else if (start > 0) {
        // One whole code point: a surrogate pair goes as one character.
        const value = field.value;
        let from = start - 1;
        const low = value.charCodeAt(from);
        if (from > 0 && low >= 0xdc00 && low <= 0xdfff) {
          const high = value.charCodeAt(from - 1);
          if (high >= 0xd800 && high <= 0xdbff) {
            from -= 1;
          }
        }
        field.setRangeText('', from, start, 'end');
      } else {
        return;
      }
      changed(field);
    } else if (name === 'Enter' && field instanceof HTMLTextAreaElement) {
      field.setRangeText('\n', start, end, 'end');
      changed(field);
    }
  }

  function refused(element) {
    if (element.closest('iframe, frame')) {
      return true;
    }
    return element instanceof HTMLInputElement &&
        (element.type === 'password' || element.type === 'file');
  }

  function scrolls(element) {
    if (element.scrollHeight <= element.clientHeight) {
      return false;
    }
    if (element === document.scrollingElement) {
      return true;
    }
    // Content taller than the box only scrolls when the box lets it.
    const overflow = getComputedStyle(element).overflowY;
    return overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay';
  }

  function scroll(element, by) {
    for (let node = element; node; node = node.parentElement) {
      if (scrolls(node)) {
        node.scrollBy({top: by, left: 0});
        return;
      }
    }
    window.scrollBy({top: by, left: 0});
  }

  function apply(command) {
    const words = command.split(' ');
    const type = words[0];
    if (type === 'text' || type === 'key') {
      editField(type, command);
      return;
    }
    if (type === 'click') {
      selectedField = null;
    }
    if (type !== 'click' && type !== 'up' && type !== 'down') {
      return;
    }
    const a = Number(words[1]);
    const b = Number(words[2]);
    if (!Number.isFinite(a) || !Number.isFinite(b)) {
      return;
    }
    const x = (a / 65535) * (window.innerWidth - 1);
    const y = (b / 65535) * (window.innerHeight - 1);
    const element = document.elementFromPoint(x, y);
    if (!element || refused(element)) {
      return;
    }
    if (type === 'click') {
      if (typeof element.focus === 'function') {
        element.focus({preventScroll: true});
      }
      if (typeof element.click === 'function') {
        element.click();
      } else {
        element.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
      }
      if (document.activeElement === element) {
        selectedField = element;
      }
      return;
    }
    scroll(element, type === 'up' ? -SCROLL_STEP : SCROLL_STEP);
  }

  function onMessage(message) {
    if (!active || !message || typeof message !== 'object') {
      return;
    }
    if (message.type !== 'qv-touch' || message.handle !== handle ||
        typeof message.command !== 'string') {
      return;
    }
    apply(message.command);
  }

  const extension =
      typeof chrome === 'object' && chrome && chrome.runtime && chrome.runtime.onMessage ?
      chrome.runtime.onMessage :
      null;

  function cleanup() {
    active = false;
    selectedField = null;
    if (!onBridgeOrigin && extension) {
      extension.removeListener(onMessage);
    }
    if (channel) {
      channel.close();
      channel = null;
    }
  }

  window.addEventListener('pagehide', (event) => {
    if (!event.persisted && active) {
      cleanup();
    }
  });

  if (onBridgeOrigin) {
    channel = new BroadcastChannel(handle);
    channel.addEventListener('message', (event) => onMessage(event.data));
  } else {
    if (typeof globalThis.qvCleanup === 'function') {
      globalThis.qvCleanup();
    }
    globalThis.qvCleanup = cleanup;
    if (extension) {
      extension.addListener(onMessage);
    }
  }

  return handle;
})();
