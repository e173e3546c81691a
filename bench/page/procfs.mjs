// CPU time of processes, read from /proc, and the processes a given one started.
import fs from 'node:fs';

const TICK = 100; // clock ticks per second (USER_HZ) on Linux

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const f = text.slice(close + 2).split(' ');
    return { pid, comm, ppid: Number(f[1]), utime: Number(f[11]), stime: Number(f[12]) };
  } catch {
    return null;
  }
}

/** Seconds of CPU (user + system) a process has used so far; 0 once it is gone. */
export function cpuSeconds(pid) {
  const s = stat(pid);
  return s ? (s.utime + s.stime) / TICK : 0;
}

function cmdline(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

/** Every live descendant of `root`, with its command name and command line. */
export function descendants(root) {
  const all = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => stat(Number(n))).filter(Boolean);
  const children = new Map();
  for (const s of all) {
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(s);
  }
  const out = [];
  const walk = (pid) => {
    for (const c of children.get(pid) || []) {
      out.push({ ...c, cmdline: cmdline(c.pid) });
      walk(c.pid);
    }
  };
  walk(root);
  return out;
}

/** Sum of CPU seconds over `pids`. */
export const totalCpu = (pids) => pids.reduce((sum, pid) => sum + cpuSeconds(pid), 0);
