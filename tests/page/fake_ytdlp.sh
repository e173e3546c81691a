#!/bin/sh
# yt-dlp as the page's tests against the real program need it. Each run writes its arguments,
# one a line, to a file of its own in $VELMAR_FAKE_DIR/calls, then does what its link says.
#
# With -J (a probe) it prints one JSON document: a video "Clip one" with formats of four heights,
# a storyboard and an audio stream, subtitles and automatic captions; with "playlist" in the link
# a flat playlist "A playlist of N" of N entries (n=N in the link, 3 by default). "slow" never
# answers (it writes its process id to slow.pid), "private" is refused, "signin" is refused
# unless cookies come with it.
#
# Otherwise it downloads into its --output template: one video "Clip one" (or the word after
# title= in the link), or with "playlist" the videos "Clip 1" to "Clip N" that -I picks, one
# after the other. "private" fails at once; "broken" fails with HTTP 403 once its video has
# started; "hold" stops at 37 % (a playlist in its second video) until it is signalled. Waiting, it ends on its own once its parent is gone,
# so a program killed by a test leaves nothing behind.
dir=${VELMAR_FAKE_DIR:?}
printf '%s\n' "$@" > "$(mktemp "$dir/calls/run.XXXXXX")"

probe= cookies= items= template='./out/%(title)s.%(ext)s' previous=
for arg; do
  case "$previous" in
    --output) template=$arg ;;
    -I) items=$arg ;;
    --cookies-from-browser) cookies=$arg ;;
  esac
  [ "$arg" = -J ] && probe=yes
  previous=$arg
done
url=$arg
n=$(expr "$url" : '.*[?&]n=\([0-9][0-9]*\)') || n=3
title=$(expr "$url" : '.*[?&]title=\([A-Za-z0-9_-][A-Za-z0-9_-]*\)') || title='Clip one'
parts=$(echo "$items" | tr ',' ' ')

wait_for_parent() {
  while kill -0 "$PPID" 2>/dev/null; do sleep 0.1; done
  exit 1
}

refuse_if_private() {
  case "$url" in *private*)
    echo "ERROR: [youtube] pr1v4te: Private video. Sign in if you've been granted access to this video" >&2
    exit 1 ;;
  esac
}

if [ -n "$probe" ]; then
  case "$url" in *slow*) echo $$ > "$dir/slow.pid"; wait_for_parent ;; esac
  refuse_if_private
  case "$url" in *signin*)
    if [ -z "$cookies" ]; then
      echo 'ERROR: [youtube] s1gn1n: Sign in to confirm you’re not a bot. This helps protect our community. Learn more' >&2
      exit 1
    fi ;;
  esac
  case "$url" in
    *playlist*)
      printf '{"_type":"playlist","id":"pl","title":"A playlist of %s","uploader":"Velmar Test Channel","webpage_url":"%s","playlist_count":%s,"entries":[' "$n" "$url" "$n"
      i=1
      while [ "$i" -le "$n" ]; do
        [ "$i" -gt 1 ] && printf ','
        printf '{"_type":"url","ie_key":"Youtube","id":"entry%s","url":"https://videos.example/watch?v=entry%s","title":"Entry %s","duration":%s}' "$i" "$i" "$i" $((60 + i))
        i=$((i + 1))
      done
      printf ']}\n' ;;
    *)
      printf '%s' '{"_type":"video","id":"clip1","title":"Clip one","duration":205,"uploader":"Velmar Test Channel",' \
        '"thumbnail":"http://thumbs.test/__thumb.svg","webpage_url":"' "$url" '","live_status":"not_live","formats":[' \
        '{"format_id":"sb0","ext":"mhtml","protocol":"mhtml","vcodec":"none","acodec":"none","height":90},' \
        '{"format_id":"140","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2"},' \
        '{"format_id":"133","ext":"mp4","vcodec":"avc1","acodec":"none","height":240},' \
        '{"format_id":"135","ext":"mp4","vcodec":"avc1","acodec":"none","height":480},' \
        '{"format_id":"136","ext":"mp4","vcodec":"avc1","acodec":"none","height":720},' \
        '{"format_id":"137","ext":"mp4","vcodec":"avc1","acodec":"none","height":1080}],' \
        '"subtitles":{"en":[{"ext":"vtt"}],"de":[{"ext":"vtt"}]},' \
        '"automatic_captions":{"en":[{"ext":"vtt"}],"fr":[{"ext":"vtt"}]}}'
      echo ;;
  esac
  exit 0
fi

refuse_if_private

# The file the --output template names for a title.
file_for() {
  f=${template%%"%(title)s"*}$1${template#*"%(title)s"}
  f=${f%%"%(ext)s"*}mp4${f#*"%(ext)s"}
  printf '%s' "$f" | sed 's/%%/%/g'
}

# Whether -I picks playlist entry $1 (numbers and ranges such as 1-3 or 5: only).
picked() {
  [ -z "$items" ] && return 0
  for part in $parts; do
    case "$part" in
      *-*) from=${part%%-*} to=${part#*-} ;;
      *:*) from=${part%%:*} to=${part#*:} ;;
      *) from=$part to=$part ;;
    esac
    [ -z "$to" ] && to=$n
    [ "$1" -ge "$from" ] && [ "$1" -le "$to" ] && return 0
  done
  return 1
}

# One video: its info line, progress, and either its file or the way it stops.
video() {
  file=$(file_for "$1")
  printf '{"_type":"video","original_url":"%s","title":"%s","thumbnail":null,"_filename":"%s"}\n' "$2" "$1" "$file"
  for pct in 10 37; do
    echo "{\"status\":\"downloading\",\"downloaded_bytes\":$pct,\"total_bytes\":100}"
    sleep 0.2
  done
  case "$3" in
    hold) wait_for_parent ;;
    broken) echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2; exit 1 ;;
  esac
  for pct in 70 100; do
    echo "{\"status\":\"downloading\",\"downloaded_bytes\":$pct,\"total_bytes\":100}"
    sleep 0.2
  done
  echo '{"status":"postprocessing"}'
  mkdir -p "$(dirname "$file")" && : > "$file"
  printf '{"status":"done","path":"%s/%s"}\n' "$PWD" "${file#./}"
}

how=
case "$url" in *hold*) how=hold ;; *broken*) how=broken ;; esac
case "$url" in
  *playlist*)
    i=1 started=0
    while [ "$i" -le "$n" ]; do
      if picked "$i"; then
        started=$((started + 1))
        # A held playlist finishes its first video and holds in its second.
        if [ "$started" -ge 2 ] || [ "$how" != hold ]; then video "Clip $i" "https://videos.example/watch?v=entry$i" "$how"
        else video "Clip $i" "https://videos.example/watch?v=entry$i" ""
        fi
      fi
      i=$((i + 1))
    done ;;
  *) video "$title" "$url" "$how" ;;
esac
