// Quorvane's service worker: the toolbar action (or its shortcut) injects the tab script into the
// tab the user is looking at, and every command the PC page's bridge script hands over is passed
// on, unchanged, to the tabs where the tab script runs. The tab script itself keeps only the
// commands that carry its own capture handle.
'use strict';

importScripts('touch.js');

const PC_ORIGIN = 'http://127.0.0.1:39380';
// The titles in the browser's own language (_locales; Italian where it has none of its own).
const TITLE_READY = chrome.i18n.getMessage('titleReady');
const TITLE_ON = chrome.i18n.getMessage('titleOn');
const TITLE_REFUSED = chrome.i18n.getMessage('titleRefused');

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

// Tabs where the user turned control on, kept for the browser session (the service worker itself
// may be stopped and started again in between).
async function enabledTabs() {
  const {tabs = []} = await chrome.storage.session.get('tabs');
  return new Set(tabs);
}

async function remember(tabId, on) {
  const tabs = await enabledTabs();
  if (on) {
    tabs.add(tabId);
  } else {
    tabs.delete(tabId);
  }
  await chrome.storage.session.set({tabs: [...tabs]});
}

async function inject(tabId) {
  // The tab script ships inside the extension (no code is ever fetched). A second injection
  // into the same document replaces the first: the script cleans up its earlier copy.
  await chrome.scripting.executeScript({target: {tabId, frameIds: [0]}, files: ['page.js']});
}

async function enable(tab) {
  if (!tab || tab.id === undefined || tab.id === chrome.tabs.TAB_ID_NONE) {
    return;
  }
  try {
    await inject(tab.id);
    await mark(tab.id, true);
    await remember(tab.id, true);
  } catch (error) {
    // Pages the browser keeps for itself (settings, the web store, other extensions) refuse it.
    await mark(tab.id, false).catch(() => {});
  }
}

chrome.action.onClicked.addListener((tab) => {
  enable(tab);
});

// A new document in a tab has no tab script. Where control was turned on, the script goes into
// the new page as soon as it has loaded, as far as the user's press allows the extension to reach
// it (the same site); elsewhere, and on a page it cannot reach, the action offers it again.
chrome.tabs.onUpdated.addListener(async (tabId, change) => {
  if (change.status === 'loading') {
    chrome.action.setBadgeText({tabId, text: ''}).catch(() => {});
    chrome.action.setTitle({tabId, title: TITLE_READY}).catch(() => {});
    return;
  }
  if (change.status !== 'complete' || !(await enabledTabs()).has(tabId)) {
    return;
  }
  try {
    await inject(tabId);
    await mark(tabId, true);
  } catch (error) {
    await remember(tabId, false).catch(() => {});
  }
});

chrome.tabs.onRemoved.addListener((tabId) => {
  remember(tabId, false).catch(() => {});
});

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!fromPcPage(sender) || !isTouch(message)) {
    return false;
  }
  relay(message).then(sendResponse);
  return true;  // the answer comes once the tab has told it
});

// Passes the command to every tab; only the document whose tab script holds the command's handle
// answers, and that answer (whether it applied the command) goes back to the PC page.
async function relay(message) {
  const tabs = await chrome.tabs.query({});
  const answers = await Promise.all(
      tabs.map((tab) => chrome.tabs.sendMessage(tab.id, message, {frameId: 0}).catch(() => undefined)));
  return answers.find(isApplied);
}
