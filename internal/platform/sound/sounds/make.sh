#!/bin/sh
# Makes the eight notification sounds (44.1 kHz mono MP3) from tones that
# sox synthesises; lame encodes them. Run from anywhere; writes beside itself.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() { # out seconds synth-args... : one mono 16-bit tone
  out=$1; len=$2; shift 2
  sox -R -n -r 44100 -c 1 -b 16 "$tmp/$out.wav" synth "$len" "$@"
}
delay() { # in seconds out : the input after that much silence
  sox "$tmp/$1.wav" "$tmp/$3.wav" pad "$2"
}
mix() { # out in... : the inputs mixed (each at its own level)
  out=$1; shift
  files=""
  for f in "$@"; do files="$files $tmp/$f.wav"; done
  # shellcheck disable=SC2086
  sox -m $files "$tmp/$out.wav"
}
cat_() { # out in... : the inputs one after another
  out=$1; shift
  files=""
  for f in "$@"; do files="$files $tmp/$f.wav"; done
  # shellcheck disable=SC2086
  sox $files "$tmp/$out.wav"
}
finish() { # name in type fade-in stop fade-out : shaped, levelled and encoded
  sox "$tmp/$2.wav" "$tmp/$1.final.wav" fade "$3" "$4" "$5" "$6" gain -n -3
  lame --silent --noreplaygain -m m -b 64 "$tmp/$1.final.wav" "$1.mp3"
}

# done-chime: a bell of two partials with a long fade.
tone c1 0.7 sine 1046.5
tone c2 0.7 sine 1568
mix chime c1 c2
finish done-chime chime q 0.004 0.7 0.6

# done-ding: one bright tone.
tone d1 0.45 sine 1318.5
finish done-ding d1 q 0.003 0.45 0.4

# done-strum: three plucked strings, 45 ms apart.
tone s1 0.6 pluck 523.25
tone s2x 0.555 pluck 659.25
tone s3x 0.51 pluck 784
delay s2x 0.045 s2
delay s3x 0.09 s3
mix strum s1 s2 s3
finish done-strum strum q 0.002 0.6 0.3

# done-classic: a rising two-note signal.
tone k1 0.16 sine 660
tone k2 0.3 sine 880
cat_ classic k1 k2
finish done-classic classic h 0.005 0.46 0.15

# request-classic: three short beeps.
tone b 0.09 sine 880
tone gap 0.06 sine 0 vol 0
cat_ beeps b gap b gap b
finish request-classic beeps h 0.003 0.39 0.01

# request-knock: two low knocks.
tone n1 0.07 sine 180
tone n2 0.05 sine 0 vol 0
sox "$tmp/n1.wav" "$tmp/n1f.wav" fade h 0.002 0.07 0.06
cat_ knock n1f n2 n1f
finish request-knock knock h 0.001 0.19 0.01

# request-pluck: one plucked string.
tone p1 0.45 pluck 440
finish request-pluck p1 q 0.002 0.45 0.3

# request-rise: a sweep up an octave.
tone r1 0.32 sine 523.25-1046.5
finish request-rise r1 h 0.01 0.32 0.08
