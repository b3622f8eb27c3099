// The eight notification sounds, built into the program (sounds/make.sh
// makes them).
  .section .rodata

  .globl nadro_sound_done_chime
  .hidden nadro_sound_done_chime
  .globl nadro_sound_done_chime_end
  .hidden nadro_sound_done_chime_end
  .balign 16
nadro_sound_done_chime:
  .incbin "internal/platform/sound/sounds/done-chime.mp3"
nadro_sound_done_chime_end:

  .globl nadro_sound_done_classic
  .hidden nadro_sound_done_classic
  .globl nadro_sound_done_classic_end
  .hidden nadro_sound_done_classic_end
  .balign 16
nadro_sound_done_classic:
  .incbin "internal/platform/sound/sounds/done-classic.mp3"
nadro_sound_done_classic_end:

  .globl nadro_sound_done_ding
  .hidden nadro_sound_done_ding
  .globl nadro_sound_done_ding_end
  .hidden nadro_sound_done_ding_end
  .balign 16
nadro_sound_done_ding:
  .incbin "internal/platform/sound/sounds/done-ding.mp3"
nadro_sound_done_ding_end:

  .globl nadro_sound_done_strum
  .hidden nadro_sound_done_strum
  .globl nadro_sound_done_strum_end
  .hidden nadro_sound_done_strum_end
  .balign 16
nadro_sound_done_strum:
  .incbin "internal/platform/sound/sounds/done-strum.mp3"
nadro_sound_done_strum_end:

  .globl nadro_sound_request_classic
  .hidden nadro_sound_request_classic
  .globl nadro_sound_request_classic_end
  .hidden nadro_sound_request_classic_end
  .balign 16
nadro_sound_request_classic:
  .incbin "internal/platform/sound/sounds/request-classic.mp3"
nadro_sound_request_classic_end:

  .globl nadro_sound_request_knock
  .hidden nadro_sound_request_knock
  .globl nadro_sound_request_knock_end
  .hidden nadro_sound_request_knock_end
  .balign 16
nadro_sound_request_knock:
  .incbin "internal/platform/sound/sounds/request-knock.mp3"
nadro_sound_request_knock_end:

  .globl nadro_sound_request_pluck
  .hidden nadro_sound_request_pluck
  .globl nadro_sound_request_pluck_end
  .hidden nadro_sound_request_pluck_end
  .balign 16
nadro_sound_request_pluck:
  .incbin "internal/platform/sound/sounds/request-pluck.mp3"
nadro_sound_request_pluck_end:

  .globl nadro_sound_request_rise
  .hidden nadro_sound_request_rise
  .globl nadro_sound_request_rise_end
  .hidden nadro_sound_request_rise_end
  .balign 16
nadro_sound_request_rise:
  .incbin "internal/platform/sound/sounds/request-rise.mp3"
nadro_sound_request_rise_end:

  .section .note.GNU-stack,"",@progbits
