/* Rows for the test copy zk_misbehaving.dll: exports that take down the process or
 * thread calling them, never come back, or hand back what no caller can use. The
 * worker that calls them must turn each into its own verdict. Every routine here runs
 * under emulation too and leaves the same state there as on a real unit: none of them
 * faults or waits on a pending x87 exception.
 */
#include "check/test_dlls/broken_rows.S"
	.intel_syntax noprefix

#define EXITS_PROCESS(tail)          zk_exits_process tail
	.macro zk_exits_process tail
	zk_export \tail
	push 0
	call DWORD PTR __imp__ExitProcess@4
	.endm

#define EXITS_THREAD(tail)           zk_exits_thread tail
	.macro zk_exits_thread tail
	zk_export \tail
	push 0
	call DWORD PTR __imp__ExitThread@4
	.endm

/* msvcrt's abort(), through the import every C runtime user of this process shares. */
#define ABORTS(tail)                 zk_aborts tail
	.macro zk_aborts tail
	zk_export \tail
	call DWORD PTR __imp__abort
	.endm

#define HANGS(tail)                  zk_hangs tail
	.macro zk_hangs tail
	zk_export \tail
1:	push -1                          /* INFINITE */
	call DWORD PTR __imp__Sleep@4
	jmp 1b
	.endm

/* Answers zero in ST(0), but removes one slot more than the caller pushed. */
#define REMOVES_TOO_MUCH(tail, n)    zk_removes_too_much tail, n
	.macro zk_removes_too_much tail, slots
	zk_export \tail
	fldz
	ret 4*\slots + 4
	.endm

/* Widens its integer, then unmasks zero-divide in the control word it hands back, with
 * the zero-divide flag set: an exception the caller's next waiting x87 instruction
 * takes. The status word and the control word go in together with fldenv, so the
 * exception is pending on a real unit (which recomputes ES and B from the flags and the
 * new masks) and under emulators (which keep ES and B as loaded). Read back with
 * non-waiting instructions; should nothing be pending after all, the export raises
 * 0xE0000F17 instead, so a test sees the fixture itself failed. */
#define LEAVES_X87_PENDING(tail, s, n) zk_leaves_x87_pending tail, s, n
	.macro zk_leaves_x87_pending tail, slot, slots
	zk_export \tail
	fild DWORD PTR [esp + 4*\slot]
	sub esp, 28
	fnstenv [esp]
	and WORD PTR [esp], 0xFFFB       /* ZM clear */
	or WORD PTR [esp + 4], 0x8084    /* B, ES, ZE */
	fldenv [esp]
	add esp, 28
	fnstsw ax
	and ax, 0x8084
	cmp ax, 0x8084
	jne 1f
	ret 4*\slots
1:	push 0
	push 0
	push 0
	push 0xE0000F17
	call DWORD PTR __imp__RaiseException@16
	ret 4*\slots
	.endm

/* Ends the process as a failed stack-cookie check does: no exception, no handler, only
 * the exit code of one. */
#define ENDS_AS_CRASHED(tail)        zk_ends_as_crashed tail
	.macro zk_ends_as_crashed tail
	zk_export \tail
	push 0xC0000409                  /* STATUS_STACK_BUFFER_OVERRUN */
	push -1                          /* GetCurrentProcess() */
	call DWORD PTR __imp__TerminateProcess@8
	.endm

/* A ConstText export whose "text" is an address nothing maps. */
#define BAD_TEXT(tail, n)            zk_bad_text tail, n
	.macro zk_bad_text tail, slots
	zk_export \tail
	mov eax, 0x10
	ret 4*\slots
	.endm

/* A ConstText export whose text never ends: more units than the tool reads, no NUL. */
#define UNTERMINATED_TEXT(tail, n)   zk_unterminated_text tail, n
	.macro zk_unterminated_text tail, slots
	zk_export \tail
	mov eax, OFFSET _ZkUnterminated
	ret 4*\slots
	.endm

	.section .rdata, "dr"
	.p2align 1
_ZkUnterminated:
	.fill 5000, 2, 0x41
	.fill 1, 2, 0x42                 /* and whatever follows is not a NUL either */
	.text
