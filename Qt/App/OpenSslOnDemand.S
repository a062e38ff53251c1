/* OpenSSL opened at its first use rather than at the program's start (x86-64, System V).

   The program defines each OpenSSL function it calls (OpenSslFunctions.inc) as a stub of its own,
   so the linker records no need of libcrypto or libssl and the dynamic loader neither maps nor
   relocates them before main(). A stub jumps through its slot. A slot first holds the stub's
   binder, which enters cq_openssl_bind_common with the slot's address in r11: that saves the
   argument registers, has cq_openssl_bind (OpenSslOnDemand.cpp) open the libraries when they are
   not yet open, look the function up and write it into the slot, then jumps to the function with
   the caller's arguments and return address untouched. Later calls jump straight through.

   The stubs are hidden: a library loaded later (libssl, the modules' own copies of the same
   libraries) never binds to them. */

    .text

/* One function: its stub, its binder, its slot (the jump target, then the name's address) and
   its name. */
.macro CQ_STUB name
    .pushsection .rodata.str1.1, "aMS", @progbits, 1
.Lname_\name:
    .asciz "\name"
    .popsection

    .pushsection .data.rel.local, "aw", @progbits
    .p2align 3
.Lslot_\name:
    .quad .Lbind_\name
    .quad .Lname_\name
    .popsection

    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    jmp *.Lslot_\name(%rip)
.Lbind_\name:
    leaq .Lslot_\name(%rip), %r11
    jmp cq_openssl_bind_common
    .size \name, . - \name
.endm

#define CQ_OPENSSL_FUNCTION(name) CQ_STUB name
#include "OpenSslFunctions.inc"
#undef CQ_OPENSSL_FUNCTION

/* Entered by a jump, as the function itself would be: the return address on the stack, the
   arguments in rdi, rsi, rdx, rcx, r8, r9 and xmm0-7 (al: the vector registers a variadic call
   uses). All of them are kept across the lookup. */
    .p2align 4
    .type cq_openssl_bind_common, @function
cq_openssl_bind_common:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    /* 7 integer registers and 8 vector registers; rsp stays 16-byte aligned for the call. */
    subq $192, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    movq %r11, %rdi
    call cq_openssl_bind@PLT
    movq %rax, %r11
    movq 0(%rsp), %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 48(%rsp), %rax
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    jmp *%r11
    .cfi_endproc
    .size cq_openssl_bind_common, . - cq_openssl_bind_common

    .section .note.GNU-stack, "", @progbits
