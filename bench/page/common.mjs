// Command-line options and number formatting shared by the runners.

/** Parses --name value pairs over `defaults`; numbers stay numbers. */
export function args(defaults) {
  const out = { ...defaults };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    const value = argv[i + 1];
    out[key] = typeof defaults[key] === 'number' ? Number(value) : value;
  }
  return out;
}

export const fmt = (x, digits = 2) => (typeof x === 'number' ? x.toFixed(digits) : String(x));
