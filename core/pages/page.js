// Quorvane tab script: runs once inside a shared tab, registers the tab's
// capture handle and applies the input commands that the PC page passes on.
// Loaded by the test page on the bridge's own origin, or injected into any
// other tab by the Quorvane browser extension. Evaluates to the handle.
(() => {
  'use strict';

  const BRIDGE_ORIGIN = 'http://127.0.0.1:39380';
  const SCROLL_STEP = 220;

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

  // Fields that take typed text. Inputs of these kinds offer a selection to edit in place; e-mail
  // and number inputs offer none, so text goes on at their end.
  const SELECTION_TYPES = new Set(['text', 'search', 'tel', 'url', 'password']);
  const END_TYPES = new Set(['email', 'number']);

  function editableSelection() {
    const field = selectedField;
    if (!field || document.activeElement !== field) {
      return null;
    }
    if (field.isContentEditable) {
      return field;
    }
    if (field.readOnly || field.disabled) {
      return null;
    }
    if (field instanceof HTMLTextAreaElement) {
      return field;
    }
    if (field instanceof HTMLInputElement && (SELECTION_TYPES.has(field.type) || END_TYPES.has(field.type))) {
      return field;
    }
    return null;
  }

  function changed(field) {
    field.dispatchEvent(new Event('input', {bubbles: true}));
  }

  // Where the character before `offset` begins: one whole grapheme cluster (a letter with its
  // accents, an emoji with its modifiers), or one code point where the browser cannot segment.
  function previousCharacter(text, offset) {
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
      let from = 0;
      for (const {index} of new Intl.Segmenter(undefined, {granularity: 'grapheme'}).segment(text)) {
        if (index >= offset) {
          break;
        }
        from = index;
      }
      return from;
    }
    let from = offset - 1;
    const low = text.charCodeAt(from);
    if (from > 0 && low >= 0xdc00 && low <= 0xdfff) {
      const high = text.charCodeAt(from - 1);
      if (high >= 0xd800 && high <= 0xdbff) {
        from -= 1;
      }
    }
    return from;
  }

  function fits(field, length) {
    return !(field.maxLength >= 0 && length > field.maxLength);
  }

  // An editable element: the browser's own editing at the caret, which tells the page itself.
  function editContent(field, type, command) {
    if (type === 'text') {
      return document.execCommand('insertText', false, command.slice(5));
    }
    const name = command.slice(4);
    if (name === 'Enter') {
      return document.execCommand('insertLineBreak');
    }
    if (name !== 'Backspace') {
      return false;
    }
    const selection = getSelection();
    if (selection && selection.isCollapsed && selection.focusNode &&
        selection.focusNode.nodeType === Node.TEXT_NODE && selection.focusOffset > 0) {
      const node = selection.focusNode;
      const from = previousCharacter(node.data, selection.focusOffset);
      selection.setBaseAndExtent(node, from, node, selection.focusOffset);
    }
    return document.execCommand('delete');
  }

  // An input without a selection: the text is appended, Backspace takes the last character.
  function editEnd(field, type, command) {
    const value = field.value;
    let next;
    if (type === 'text') {
      next = value + command.slice(5);
      if (!fits(field, next.length)) {
        return false;
      }
    } else if (command.slice(4) === 'Backspace' && value.length > 0) {
      next = value.slice(0, previousCharacter(value, value.length));
    } else {
      return false;
    }
    field.value = next;
    if (field.value !== next) {
      // The field does not take this text (a number field and a letter): it stays as it was.
      field.value = value;
      return false;
    }
    changed(field);
    return true;
  }

  // Applies a "text" or "key" command to the selected field; whether it changed anything.
  function editField(type, command) {
    const field = editableSelection();
    if (!field) {
      return false;
    }
    if (field.isContentEditable) {
      return editContent(field, type, command);
    }
    if (field instanceof HTMLInputElement && END_TYPES.has(field.type)) {
      return editEnd(field, type, command);
    }
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    if (type === 'text') {
      const text = command.slice(5);
      if (!fits(field, field.value.length - (end - start) + text.length)) {
        return false;
      }
      field.setRangeText(text, start, end, 'end');
      changed(field);
      return true;
    }
    const name = command.slice(4);
    if (name === 'Backspace') {
      if (start !== end) {
        field.setRangeText('', start, end, 'end');
      } else if (start > 0) {
        field.setRangeText('', previousCharacter(field.value, start), start, 'end');
      } else {
        return false;
      }
      changed(field);
      return true;
    }
    if (name === 'Enter' && field instanceof HTMLTextAreaElement) {
      field.setRangeText('\n', start, end, 'end');
      changed(field);
      return true;
    }
    return false;
  }

  function refused(element) {
    if (element.closest('iframe, frame')) {
      return true;
    }
    return element instanceof HTMLInputElement && element.type === 'file';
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
      return editField(type, command);
    }
    if (type === 'click') {
      selectedField = null;
    }
    if (type !== 'click' && type !== 'up' && type !== 'down') {
      return false;
    }
    const a = Number(words[1]);
    const b = Number(words[2]);
    if (!Number.isFinite(a) || !Number.isFinite(b)) {
      return false;
    }
    const x = (a / 65535) * (window.innerWidth - 1);
    const y = (b / 65535) * (window.innerHeight - 1);
    const element = document.elementFromPoint(x, y);
    if (!element || refused(element)) {
      return false;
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
      // A click inside an editable area selects the area itself.
      const editable = element.isContentEditable ? element.closest('[contenteditable]:not([contenteditable="false"])') : null;
      if (document.activeElement === element || (editable && document.activeElement === editable)) {
        selectedField = document.activeElement;
      }
      return true;
    }
    scroll(element, type === 'up' ? -SCROLL_STEP : SCROLL_STEP);
    return true;
  }

  // A command for this tab: whether it changed anything; undefined for any other message.
  function onMessage(message) {
    if (!active || !message || typeof message !== 'object') {
      return undefined;
    }
    if (message.type !== 'qv-touch' || message.handle !== handle ||
        typeof message.command !== 'string') {
      return undefined;
    }
    return apply(message.command) === true;
  }

  // The PC page waits for the outcome of each command, to tell the phone.
  function answer(message, applied) {
    return {type: 'qv-applied', handle, command: message.command, applied};
  }

  function onExtensionMessage(message, sender, sendResponse) {
    const applied = onMessage(message);
    if (applied !== undefined) {
      sendResponse(answer(message, applied));
    }
  }

  const extension =
      typeof chrome === 'object' && chrome && chrome.runtime && chrome.runtime.onMessage ?
      chrome.runtime.onMessage :
      null;

  function cleanup() {
    active = false;
    selectedField = null;
    if (!onBridgeOrigin && extension) {
      extension.removeListener(onExtensionMessage);
    }
    if (channel) {
      channel.close();
      channel = null;
    }
    if (marker) {
      marker.remove();
      marker = null;
    }
  }

  // A small marker in a corner of the page says that the phone may control it. It takes no
  // pointer events (a tap's point never finds it) and lives in a shadow root of its own, out of
  // reach of the page's styles.
  let marker = null;
  function showMarker() {
    const host = document.createElement('quorvane-marker');
    host.style.cssText = 'all: initial; position: fixed; right: 8px; bottom: 8px; z-index: 2147483647; ' +
        'pointer-events: none;';
    const label = document.createElement('span');
    // In the browser's language: English where the browser puts English first, else Italian.
    const english = /^en(-|$)/i.test((navigator.languages && navigator.languages[0]) || navigator.language || '');
    label.textContent = english ? 'Quorvane · control active in this tab' :
                                  'Quorvane · controllo attivo su questa scheda';
    label.style.cssText = 'display: block; padding: 4px 8px; border-radius: 6px; background: rgba(16, 24, 32, 0.82); ' +
        'color: #aef7ce; font: 600 12px/1.3 system-ui, sans-serif; pointer-events: none;';
    host.attachShadow({mode: 'closed'}).append(label);
    (document.body || document.documentElement).append(host);
    marker = host;
  }

  window.addEventListener('pagehide', (event) => {
    if (!event.persisted && active) {
      cleanup();
    }
  });

  if (onBridgeOrigin) {
    channel = new BroadcastChannel(handle);
    channel.addEventListener('message', (event) => {
      const applied = onMessage(event.data);
      if (applied !== undefined && channel) {
        channel.postMessage(answer(event.data, applied));
      }
    });
  } else {
    if (typeof globalThis.qvCleanup === 'function') {
      globalThis.qvCleanup();
    }
    globalThis.qvCleanup = cleanup;
    if (extension) {
      extension.addListener(onExtensionMessage);
    }
  }

  showMarker();
  return handle;
})();
