// Download presets as the chooser offers them. Shared by the page and the browser extension:
// no page globals, the DOM helper takes its <select> as a parameter.

/** Download presets, in the order the chooser shows them. `name` is what the server expects. */
export const PRESETS = Object.freeze([
  { name: 'video', group: 'Video', label: 'Video, as is (default)', description: 'Video in the format the site offers' },
  { name: 'mp4', group: 'Video', label: 'Video, MP4', description: 'Video re-encoded to MP4' },
  { name: '720p', group: 'Video', label: 'Video, MP4 up to 720p', description: 'Video up to 720p, re-encoded to MP4' },
  { name: 'sponsorblock', group: 'Video', label: 'Video, MP4 without sponsors', description: 'Video up to 1080p as MP4, sponsor segments removed' },
  { name: 'audio', group: 'Audio', label: 'Audio, best format', description: 'Audio only, in the best format available' },
  { name: 'mp3', group: 'Audio', label: 'Audio, MP3', description: 'Audio only, as MP3' },
  { name: 'ogg', group: 'Audio', label: 'Audio, Ogg Vorbis', description: 'Audio only, as Ogg Vorbis' },
  { name: 'mp3meta', group: 'Audio with tags', label: 'MP3 + metadata', description: 'MP3 with embedded metadata' },
  { name: 'oggmeta', group: 'Audio with tags', label: 'Ogg Vorbis + metadata', description: 'Ogg Vorbis with embedded metadata' },
  { name: 'mp3thumbnail', group: 'Audio with tags', label: 'MP3 + cover', description: 'MP3 with a square cover picture' },
  { name: 'oggthumbnail', group: 'Audio with tags', label: 'Ogg Vorbis + cover', description: 'Ogg Vorbis with a square cover picture' },
  { name: 'mp3allmeta', group: 'Audio with tags', label: 'MP3 + cover + metadata', description: 'MP3 with a cover picture and metadata' },
  { name: 'oggallmeta', group: 'Audio with tags', label: 'Ogg Vorbis + cover + metadata', description: 'Ogg Vorbis with a cover picture and metadata' },
  { name: 'mp3sponsorblock', group: 'Music only', label: 'MP3, non-music parts cut', description: 'MP3 with non-music segments removed' },
  { name: 'oggsponsorblock', group: 'Music only', label: 'Ogg Vorbis, non-music parts cut', description: 'Ogg Vorbis with non-music segments removed' },
].map(Object.freeze));

/** "video" is what the server does anyway when no preset is named, so it is the natural default. */
export const DEFAULT_PRESET = 'video';

const PRESET_BY_NAME = new Map(PRESETS.map((p) => [p.name, p]));

export function isKnownPreset(name) {
  return typeof name === 'string' && PRESET_BY_NAME.has(name);
}

export function presetDescription(name) {
  const preset = PRESET_BY_NAME.get(name);
  return preset ? preset.description : '';
}

export function presetLabel(name) {
  const preset = PRESET_BY_NAME.get(name);
  return preset ? preset.label : String(name);
}

/** Presets grouped for <optgroup>, keeping the order of PRESETS. */
export function presetGroups() {
  const groups = new Map();
  for (const p of PRESETS) {
    if (!groups.has(p.group)) groups.set(p.group, []);
    groups.get(p.group).push(p);
  }
  return [...groups].map(([label, presets]) => ({ label, presets }));
}

/** A stored choice may be stale or tampered with; fall back to the default then. */
export function restorePreset(stored) {
  return isKnownPreset(stored) ? stored : DEFAULT_PRESET;
}

/** Fills a <select> with one <optgroup> per group and selects `selected` (or the default). */
export function fillPresetSelect(select, selected) {
  const doc = select.ownerDocument;
  for (const group of presetGroups()) {
    const optgroup = doc.createElement('optgroup');
    optgroup.label = group.label;
    for (const p of group.presets) {
      const option = doc.createElement('option');
      option.value = p.name;
      option.textContent = p.label;
      option.title = p.description;
      optgroup.append(option);
    }
    select.append(optgroup);
  }
  select.value = restorePreset(selected);
}
