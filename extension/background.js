// The extension's service worker: the keyboard command opens the popup with
// the active tab's address handed over as `contentURL`.
const POPUP = 'index.html'

chrome.commands.onCommand.addListener(async (command, tab) => {
  if (command !== 'send-page') return
  const active = tab ?? (await chrome.tabs.query({ active: true, currentWindow: true }))[0]
  const url = active?.url ?? ''
  // Only web addresses are worth sending; anything else opens the popup empty.
  const popup = /^https?:/.test(url) ? `${POPUP}#/?contentURL=${encodeURIComponent(url)}` : POPUP
  await chrome.action.setPopup({ popup })
  try {
    await chrome.action.openPopup()
  } finally {
    // A later press of the toolbar button must not send the same page again.
    await chrome.action.setPopup({ popup: POPUP })
  }
})
