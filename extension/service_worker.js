// Quorvane's service worker: the toolbar action (or its shortcut) injects the tab script into the
// tab the user is looking at, and every command the PC page's bridge script hands over is passed
// on, unchanged, to the tabs where the tab script runs. The tab script itself keeps only the
// commands that carry its own capture handle.
'use strict';

importScripts('touch.js');

const PC_ORIGIN = 'http://127.0.0.1:39380';
const TITLE_READY = 'Quorvane · attiva il controllo su questa scheda';
const TITLE_ON = 'Quorvane · controllo attivo su questa scheda';
const TITLE_REFUSED = 'Quorvane · questa scheda non si può controllare';

// The bridge script's own copy in the top frame of the PC page. The address may carry a fragment
// (the content script runs there too); the origin and the path must be the PC page's.
function fromPcPage(sender) {
  if (sender.id !== chrome.runtime.id || !sender.tab || sender.frameId !== 0 || sender.origin !== PC_ORIGIN) {
    return false;
  }
  const url = new URL(sender.url);
  return url.origin === PC_ORIGIN && url.pathname === '/' && url.search === '';
}

async function mark(tabId, on) {
  await chrome.action.setBadgeText({tabId, text: on ? '✓' : '!'});
  await chrome.action.setBadgeBackgroundColor({tabId, color: on ? '#1f8a55' : '#b3261e'});
  await chrome.action.setTitle({tabId, title: on ? TITLE_ON : TITLE_REFUSED});
}

async function enable(tab) {
  if (!tab || tab.id === undefined || tab.id === chrome.tabs.TAB_ID_NONE) {
    return;
  }
  try {
    // The tab script ships inside the extension (no code is ever fetched). A second injection
    // into the same document replaces the first: the script cleans up its earlier copy.
    await chrome.scripting.executeScript({target: {tabId: tab.id, frameIds: [0]}, files: ['page.js']});
    await mark(tab.id, true);
  } catch (error) {
    // Pages the browser keeps for itself (settings, the web store, other extensions) refuse it.
    await mark(tab.id, false).catch(() => {});
  }
}

chrome.action.onClicked.addListener((tab) => {
  enable(tab);
});

// A new document in a tab has no tab script any more; the action offers it again.
chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (change.status === 'loading') {
    chrome.action.setBadgeText({tabId, text: ''}).catch(() => {});
    chrome.action.setTitle({tabId, title: TITLE_READY}).catch(() => {});
  }
});

chrome.runtime.onMessage.addListener((message, sender) => {
  if (!fromPcPage(sender) || !isTouch(message)) {
    return;
  }
  relay(message);
});

async function relay(message) {
  // Only documents where the tab script runs listen for the extension's messages; every other tab
  // has no receiver and the message goes nowhere there.
  const tabs = await chrome.tabs.query({});
  await Promise.all(tabs.map((tab) => chrome.tabs.sendMessage(tab.id, message, {frameId: 0}).catch(() => {})));
}
