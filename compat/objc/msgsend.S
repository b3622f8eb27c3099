// Message-send trampolines for x86_64 (System V). Each saves the argument
// registers, asks the runtime for the implementation, restores them and
// jumps, so the method sees exactly the arguments of the typed call,
// including floating-point registers and stack-passed arguments.
#if defined(__x86_64__)

.macro SAVE_ARGS
  push %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  mov %rsp, %rbp
  .cfi_def_cfa_register %rbp
  sub $192, %rsp
  mov %rdi, 0(%rsp)
  mov %rsi, 8(%rsp)
  mov %rdx, 16(%rsp)
  mov %rcx, 24(%rsp)
  mov %r8, 32(%rsp)
  mov %r9, 40(%rsp)
  mov %rax, 48(%rsp)
  movdqa %xmm0, 64(%rsp)
  movdqa %xmm1, 80(%rsp)
  movdqa %xmm2, 96(%rsp)
  movdqa %xmm3, 112(%rsp)
  movdqa %xmm4, 128(%rsp)
  movdqa %xmm5, 144(%rsp)
  movdqa %xmm6, 160(%rsp)
  movdqa %xmm7, 176(%rsp)
.endm

.macro RESTORE_ARGS
  mov %rax, %r11
  mov 0(%rsp), %rdi
  mov 8(%rsp), %rsi
  mov 16(%rsp), %rdx
  mov 24(%rsp), %rcx
  mov 32(%rsp), %r8
  mov 40(%rsp), %r9
  mov 48(%rsp), %rax
  movdqa 64(%rsp), %xmm0
  movdqa 80(%rsp), %xmm1
  movdqa 96(%rsp), %xmm2
  movdqa 112(%rsp), %xmm3
  movdqa 128(%rsp), %xmm4
  movdqa 144(%rsp), %xmm5
  movdqa 160(%rsp), %xmm6
  movdqa 176(%rsp), %xmm7
  leave
  .cfi_def_cfa %rsp, 8
.endm

  .text

  .globl objc_msgSend
  .type objc_msgSend, @function
  .p2align 4
objc_msgSend:
  .cfi_startproc
  SAVE_ARGS
  call objc_msgLookup@PLT
  RESTORE_ARGS
  jmp *%r11
  .cfi_endproc
  .size objc_msgSend, .-objc_msgSend

  .globl objc_msgSendSuper
  .type objc_msgSendSuper, @function
  .p2align 4
objc_msgSendSuper:
  .cfi_startproc
  SAVE_ARGS
  call objc_msgLookupSuper@PLT
  RESTORE_ARGS
  mov (%rdi), %rdi
  jmp *%r11
  .cfi_endproc
  .size objc_msgSendSuper, .-objc_msgSendSuper

  .globl objc_msgSend_stret
  .type objc_msgSend_stret, @function
  .p2align 4
objc_msgSend_stret:
  .cfi_startproc
  SAVE_ARGS
  mov %rsi, %rdi
  mov %rdx, %rsi
  call objc_msgLookupStret@PLT
  RESTORE_ARGS
  jmp *%r11
  .cfi_endproc
  .size objc_msgSend_stret, .-objc_msgSend_stret

  .globl objc_msgSendSuper_stret
  .type objc_msgSendSuper_stret, @function
  .p2align 4
objc_msgSendSuper_stret:
  .cfi_startproc
  SAVE_ARGS
  mov %rsi, %rdi
  mov %rdx, %rsi
  call objc_msgLookupSuperStret@PLT
  RESTORE_ARGS
  mov (%rsi), %rsi
  jmp *%r11
  .cfi_endproc
  .size objc_msgSendSuper_stret, .-objc_msgSendSuper_stret

// The body run for a nil receiver: every result register is zero.
  .globl objc_nilIMP
  .type objc_nilIMP, @function
  .p2align 4
objc_nilIMP:
  xor %eax, %eax
  xor %edx, %edx
  pxor %xmm0, %xmm0
  pxor %xmm1, %xmm1
  ret
  .size objc_nilIMP, .-objc_nilIMP

// The nil body for results through memory: the result's size is unknown
// here, so its memory is left as the caller set it; the convention wants the
// result pointer back in rax.
  .globl objc_nilStretIMP
  .type objc_nilStretIMP, @function
  .p2align 4
objc_nilStretIMP:
  mov %rdi, %rax
  ret
  .size objc_nilStretIMP, .-objc_nilStretIMP

#endif
  .section .note.GNU-stack, "", @progbits
