// The page must be opened at the program's own address. The server accepts requests only from the
// origin http://127.0.0.1:49333, so the same page opened as http://localhost:49333 (a name people
// type) could never connect.

const LOOPBACK_NAMES = /^(localhost|.+\.localhost|\[::1\])$/i;

/**
 * For a page opened under a loopback name other than 127.0.0.1, the same address with 127.0.0.1
 * (port, path, query and fragment kept); null when the address is already right or not a
 * loopback name.
 */
export function loopbackAddress(href) {
  let url;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' || !LOOPBACK_NAMES.test(url.hostname)) return null;
  url.hostname = '127.0.0.1';
  return url.href;
}
