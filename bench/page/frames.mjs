// The playlist of the benchmark: its names, and the yt-dlp output lines that make the program
// register 200 videos and report 200 progress lines for each, as fast as it can read them.

export const PLAYLIST_URL = 'https://videos.example/playlist?list=velmar-bench';
export const videoUrl = (i) => `https://videos.example/watch?v=bench${i}`;
export const videoTitle = (i) => `Benchmark video ${i} – a fairly long title, as playlists have`;
export const videoFile = (i) => `Benchmark video ${String(i).padStart(3, '0')}.mp4`;

/** yt-dlp's standard output for the playlist; `outDir` is the program's ./out, absolute. */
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
