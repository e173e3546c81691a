// The page must be opened at the program's own address. The server accepts requests only from the
// origin http://127.0.0.1:49333, so the same page opened as http://localhost:49333 (a name people
// type) could never connect; it could not even load its modules, whose requests carry that Origin.
// So this is a classic script, loaded before them, that sends the browser to 127.0.0.1 with the
// port, path, query and fragment kept.
(function (location) {
  'use strict';
  const LOOPBACK_NAMES = /^(localhost|.+\.localhost|\[::1\])$/i;
  let url;
  try {
    url = new URL(location.href);
  } catch {
    return;
  }
  if (url.protocol !== 'http:' || !LOOPBACK_NAMES.test(url.hostname)) return;
  url.hostname = '127.0.0.1';
  location.replace(url.href);
})(window.location);
