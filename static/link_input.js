// Reading a link out of what the user drops or pastes. Pure; shared with the browser extension.

/**
 * Picks the link out of a drop or paste. uri-list lines starting with '#' are comments;
 * plain text is taken as it is (trimmed), since the server accepts any text yt-dlp understands.
 */
export function pickDroppedUrl({ uriList = '', text = '' } = {}) {
  for (const line of String(uriList).split(/\r?\n/)) {
    const l = line.trim();
    if (l && !l.startsWith('#')) return l;
  }
  const t = String(text).trim();
  return t || null;
}
