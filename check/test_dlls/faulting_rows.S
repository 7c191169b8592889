/* Rows for the test copy zk_faulting.dll: exports that fault in hardware. Under qemu-user
 * such a fault makes Wine spin instead of raising, so only the RealFaultsCheck tests
 * load this DLL.
 */
	.intel_syntax noprefix

/* Reads through a pointer nothing maps: an access violation. */
#define READS_BAD_POINTER(tail, n)   zk_reads_bad_pointer tail, n
	.macro zk_reads_bad_pointer tail, slots
	zk_export \tail
	mov eax, DWORD PTR ds:0x10
	ret 4*\slots
	.endm

/* Unmasks zero-divide, divides one by a zero integer and waits: the x87 raises it for
 * real. The control word it changed is never put back; the raise comes first. */
#define X87_RAISES(tail)             zk_x87_raises tail
	.macro zk_x87_raises tail
	zk_export \tail
	sub esp, 4
	fnstcw WORD PTR [esp]
	and WORD PTR [esp], 0xFFFB       /* ZM clear */
	fldcw WORD PTR [esp]
	mov DWORD PTR [esp], 0
	fld1
	fidiv DWORD PTR [esp]
	fwait
	add esp, 4
	ret
	.endm

/* Pushes 1 KB at a time until the stack runs out. */
#define OVERFLOWS_STACK(tail)        zk_overflows_stack tail
	.macro zk_overflows_stack tail
	zk_export \tail
1:	sub esp, 1024
	mov DWORD PTR [esp], 0
	jmp 1b
	.endm
