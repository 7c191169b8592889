/* Faulty rows for the test copy of zelvankor.dll that zelvankor-check must catch.
 * Only that copy includes this file, ahead of its edited catalogue rows; the routines
 * reuse zk_export from exports/exports.S. Each breaks one rule of the contract and
 * keeps the others, so the check names that rule and --compare sees only that aspect.
 */
	.intel_syntax noprefix

/* An export that raises instead of answering. */
#define RAISES(tail, n)              zk_raises tail, n
	.macro zk_raises tail, slots
	zk_export \tail
	push 0
	push 0
	push 0
	push 0xE0000001
	call DWORD PTR __imp__RaiseException@16
	ret 4*\slots
	.endm

/* A ConstInt export that zeroes a register the caller expects back unchanged. */
#define CLOBBERS(tail, reg, v, n)    zk_clobbers tail, reg, v, n
	.macro zk_clobbers tail, reg, value, slots
	zk_export \tail
	xor \reg, \reg
	mov eax, \value
	ret 4*\slots
	.endm

/* A ConstInt export that switches the caller's thread to 64-bit precision. */
#define CHANGES_CONTROL_WORD(tail, v, n) zk_changes_control_word tail, v, n
	.macro zk_changes_control_word tail, value, slots
	zk_export \tail
	sub esp, 4
	fnstcw WORD PTR [esp]
	or WORD PTR [esp], 0x0300
	fldcw WORD PTR [esp]
	add esp, 4
	mov eax, \value
	ret 4*\slots
	.endm

/* A ConstInt export that answers in EAX but leaves a zero on the x87 stack. */
#define LEAVES_X87_VALUE(tail, v, n) zk_leaves_x87_value tail, v, n
	.macro zk_leaves_x87_value tail, value, slots
	zk_export \tail
	fldz
	mov eax, \value
	ret 4*\slots
	.endm

/* A ConstReal export that loads its double twice: the right ST(0), one value too many. */
#define LEAVES_TWO_REALS(tail, id, n) zk_leaves_two_reals tail, id, n
	.macro zk_leaves_two_reals tail, id, slots
	zk_export \tail
	fld QWORD PTR [_ZkPool_\id]
	fld QWORD PTR [_ZkPool_\id]
	ret 4*\slots
	.endm

/* Quotient, but it removes its slots as a callee-cleans export would. */
#define QUOTIENT_REMOVES(tail, a, b, n) zk_quotient_removes tail, a, b, n
	.macro zk_quotient_removes tail, a, b, slots
	zk_export \tail
	lea ecx, [esp + 4*\a]
	lea edx, [esp + 4*\b]
	mov eax, [_zk_quotient_kernel]           /* the kernel chosen at load */
	call _zk_fp_masked
	ret 4*\slots
	.endm

/* PerHundredRatio, but a NaN result comes back as zero. */
#define PER_HUNDRED_RATIO_NO_NAN(tail, a, b, n) zk_per_hundred_ratio_no_nan tail, a, b, n
	.macro zk_per_hundred_ratio_no_nan tail, a, b, slots
	zk_export \tail
	lea ecx, [esp + 4*\a]
	lea edx, [esp + 4*\b]
	mov eax, [_zk_per_hundred_ratio_kernel]
	call _zk_fp_masked
	fucom st(0)                      /* unordered with itself: a NaN */
	fnstsw ax
	sahf
	jnp 1f
	fstp st(0)
	fldz
1:	ret 4*\slots
	.endm

/* FormatFixed, but it returns with one word more on the stack than it was called with. */
#define FORMAT_FIXED_LEAVES_A_WORD(tail, x, d) zk_format_fixed_leaves_a_word tail, x, d
	.macro zk_format_fixed_leaves_a_word tail, x, decimals
	zk_export \tail
	lea ecx, [esp + 4*\x]
	mov edx, \decimals
	call @ZkFormatFixed@8
	pop edx
	push 0
	push edx
	ret
	.endm

	.section .rdata, "dr"
	.p2align 1
/* TX12 with a plain blank where the no-break space belongs: one code unit off. */
_ZkPool_TX12Blank:
	.short 0x45, 0x41, 0x2192, 0x20, 0
/* TX01 ("]hmtz ;N.") with a trailing blank, without its full stop, and a second copy
 * at another address. */
_ZkPool_TX01Long:
	.short 0x5D, 0x68, 0x6D, 0x74, 0x7A, 0x20, 0x3B, 0x4E, 0x2E, 0x20, 0
_ZkPool_TX01Short:
	.short 0x5D, 0x68, 0x6D, 0x74, 0x7A, 0x20, 0x3B, 0x4E, 0
_ZkPool_TX01Copy:
	.short 0x5D, 0x68, 0x6D, 0x74, 0x7A, 0x20, 0x3B, 0x4E, 0x2E, 0
	.text
