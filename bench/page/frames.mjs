// The burst a 200-video playlist causes, as the program produces it: the job's registry updates
// (the root task, then per video one New, one Downloading per progress line, PostProcessing and
// Complete, then the root's Remove), the registry's table after each, and that table in the
// compact JSON form the WebSocket carries. Also the yt-dlp output lines that cause the same burst
// in the real program.

/** Progress as the program writes it: shortest round-trip digits, "1.0" for whole numbers,
 *  plain notation from 1e-5 up to 1e16, exponent form outside, null when not finite. */
export function formatProgress(x) {
  if (x === null || x === undefined || !Number.isFinite(x)) return 'null';
  if (x === 0) return Object.is(x, -0) ? '-0.0' : '0.0';
  const abs = Math.abs(x);
  if (abs >= 1e-5 && abs < 1e16) {
    const s = String(x);
    return /[.e]/.test(s) ? s : `${s}.0`;
  }
  const [mantissa, exponent] = x.toExponential().split('e');
  return `${mantissa}e${Number(exponent)}`;
}

const str = (v) => (v === null ? 'null' : JSON.stringify(v));

function taskJson(t) {
  return `{"status":${str(t.status)},"videoUrl":${str(t.videoUrl)},"title":${str(t.title)},"thumbnail":${str(t.thumbnail)},` +
    `"progress":${formatProgress(t.progress)},"resultPath":${str(t.resultPath)}}`;
}

// The program's table is a hash map, so members come in no useful order; a fixed scramble of
// the ids stands in for that.
const scramble = (id) => {
  let h = 2166136261;
  for (const c of id) h = Math.imul(h ^ c.charCodeAt(0), 16777619);
  return h >>> 0;
};

/** The registry: applies updates and writes its whole table as one frame. */
export class Registry {
  tasks = new Map();
  order = [];

  apply(u) {
    const t = this.tasks.get(u.id);
    switch (u.kind) {
      case 'New':
        if (!t) {
          this.order.push(u.id);
          this.order.sort((a, b) => scramble(a) - scramble(b));
        }
        this.tasks.set(u.id, { status: 'NEW', videoUrl: u.videoUrl, title: u.title ?? null, thumbnail: u.thumbnail ?? null, progress: null, resultPath: null });
        break;
      case 'Extracting':
        if (t) t.status = 'EXTRACTING';
        break;
      case 'Downloading':
        if (t) Object.assign(t, { status: 'DOWNLOADING', progress: u.progress ?? null });
        break;
      case 'PostProcessing':
        if (t) Object.assign(t, { status: 'POST_PROCESSING', progress: null });
        break;
      case 'Complete':
        if (t) Object.assign(t, { status: 'COMPLETE', resultPath: u.path ?? null });
        break;
      case 'Remove':
        if (t) {
          this.tasks.delete(u.id);
          this.order = this.order.filter((id) => id !== u.id);
        }
        break;
      default:
        throw new Error(`unknown update ${u.kind}`);
    }
  }

  frame() {
    const members = this.order.map((id) => `${JSON.stringify(id)}:${taskJson(this.tasks.get(id))}`);
    return `{"state":{"tasks":{${members.join(',')}}}}`;
  }
}

export const PLAYLIST_URL = 'https://videos.example/playlist?list=velmar-bench';
export const videoUrl = (i) => `https://videos.example/watch?v=bench${i}`;
export const videoTitle = (i) => `Benchmark video ${i} – a fairly long title, as playlists have`;
export const videoFile = (i) => `Benchmark video ${String(i).padStart(3, '0')}.mp4`;

/** The updates of one job over `videos` videos with `lines` progress lines each. */
export function burstUpdates({ videos = 200, lines = 200, thumbnail = (i) => null } = {}) {
  const updates = [{ kind: 'New', id: '0', videoUrl: PLAYLIST_URL }, { kind: 'Extracting', id: '0' }];
  for (let i = 1; i <= videos; i += 1) {
    const id = String(i);
    updates.push({ kind: 'New', id, videoUrl: videoUrl(i), title: videoTitle(i), thumbnail: thumbnail(i) });
    for (let k = 1; k <= lines; k += 1) updates.push({ kind: 'Downloading', id, progress: (k * 1024) / (lines * 1024) });
    updates.push({ kind: 'PostProcessing', id }, { kind: 'Complete', id, path: videoFile(i) });
  }
  updates.push({ kind: 'Remove', id: '0' });
  return updates;
}

/** yt-dlp's standard output for the same burst; `outDir` is the program's ./out, absolute. */
export function fakeYtDlpOutput({ videos = 200, lines = 200, thumbnail = (i) => null, outDir }) {
  const out = [];
  for (let i = 1; i <= videos; i += 1) {
    out.push(JSON.stringify({ _type: 'video', original_url: videoUrl(i), title: videoTitle(i), thumbnail: thumbnail(i) }));
    for (let k = 1; k <= lines; k += 1) {
      out.push(`{"status":"downloading","downloaded_bytes":${k * 1024},"total_bytes":${lines * 1024}}`);
    }
    out.push('{"status":"postprocessing"}');
    out.push(JSON.stringify({ status: 'done', path: `${outDir}/${videoFile(i)}` }));
  }
  return out.join('\n') + '\n';
}
