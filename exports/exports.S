/* The export routines, one per catalogue row.
 *
 * Each row of the tables becomes a few instructions here and an entry in the export
 * table (through the .drectve section, so the export list comes from the same rows).
 * Slot k of the caller's frame lies at [esp + 4*k] on entry. Callee-cleans routines
 * end in "ret 4*slots"; caller-cleans ones in a plain "ret".
 */
	.intel_syntax noprefix

	.macro zk_export tail
	.section .drectve
	.ascii " -export:Dravmok_5748B89C_1_\tail"
	.text
	.globl _Dravmok_5748B89C_1_\tail
	.p2align 4, 0xcc
_Dravmok_5748B89C_1_\tail:
	.endm

/* Rewrites the double at an address as one 64-bit store (see zk_pass_real). */
	.macro zk_join_double at
	movd xmm0, [\at]
	movd xmm1, [\at + 4]
	punpckldq xmm0, xmm1
	movq QWORD PTR [\at], xmm0
	.endm

/* ---- constants ---------------------------------------------------------------- */

	.macro zk_const_text tail, id, slots
	zk_export \tail
	mov eax, OFFSET _ZkPool_\id
	ret 4*\slots
	.endm

	.macro zk_const_int tail, value, slots
	zk_export \tail
	mov eax, \value
	ret 4*\slots
	.endm

	.macro zk_const_real tail, id, slots
	zk_export \tail
	fld QWORD PTR [_ZkPool_\id]
	ret 4*\slots
	.endm

/* ---- arguments ---------------------------------------------------------------- */

/* Loading a signalling NaN (or, under an unmasked denormal exception, a subnormal)
 * would raise into the host. Doubles whose exponent is all ones or all zeros take the
 * out-of-line path, which loads the exact 80-bit equivalent instead.
 * A host that writes the double as two 32-bit words makes a 64-bit load of it wait for
 * both stores to retire, so the halves are read as words, joined in an SSE2 register
 * and written back as one 64-bit store, which the fld then takes straight from the store
 * buffer. _zk_sse2_normal is 0 where the processor has no SSE2: every call then takes the
 * out-of-line path, which loads the slots as they are. */
	.macro zk_pass_real tail, slot, slots
	zk_export \tail
	mov eax, [esp + 4*\slot + 4]
	add eax, 0x00100000
	test eax, [_zk_sse2_normal]
	jz .Lzk_pass_real_rare\@
	zk_join_double esp+4*\slot
	fld QWORD PTR [esp + 4*\slot]
	ret 4*\slots
	.section .text$zk_rare, "xr"
.Lzk_pass_real_rare\@:
	lea ecx, [esp + 4*\slot]
	call _zk_load_double
	ret 4*\slots
	.text
	.endm

	.macro zk_pass_int tail, slot, slots
	zk_export \tail
	mov eax, [esp + 4*\slot]
	ret 4*\slots
	.endm

/* fild is exact for every 32-bit integer and raises nothing, so the double it
 * leaves is already the widened value. */
	.macro zk_widen_int tail, slot, slots
	zk_export \tail
	fild DWORD PTR [esp + 4*\slot]
	ret 4*\slots
	.endm

/* ---- computing ---------------------------------------------------------------- */

/* The unit at a constant index i depends only on units 0 to i: it is the unit at i when
 * none of units 0 to i-1 is NUL, else 0. When units 0 to i lie in the text's first page
 * (the page offset says so), up to three unaligned 16-byte loads inside them find any NUL
 * among units 0 to i-1. Otherwise, and where the processor has no SSE2
 * (_zk_sse2_page_end is then 0), the primitive answers. */
	.macro zk_char_code_at tail, text, index, slots
	zk_export \tail
	.if \index == 0
	mov ecx, [esp + 4*\text]
	test ecx, ecx
	jz .Lzk_char_code_at_zero\@
	movzx eax, WORD PTR [ecx]
	ret 4*\slots
	.elseif \index <= 24
	mov ecx, [esp + 4*\text]
	test ecx, ecx
	jz .Lzk_char_code_at_zero\@
	mov eax, ecx
	and eax, 4095
	.if \index < 8
	add eax, 16
	.else
	add eax, 2*\index + 2
	.endif
	cmp eax, [_zk_sse2_page_end]
	ja .Lzk_char_code_at_call\@
	movdqu xmm0, [ecx]
	pxor xmm2, xmm2
	pcmpeqw xmm0, xmm2
	.if \index >= 8
	movdqu xmm1, [ecx + 2*\index - 16]
	pcmpeqw xmm1, xmm2
	por xmm0, xmm1
	.endif
	.if \index > 16
	movdqu xmm1, [ecx + 16]
	pcmpeqw xmm1, xmm2
	por xmm0, xmm1
	.endif
	pmovmskb edx, xmm0
	movzx eax, WORD PTR [ecx + 2*\index]
	.if \index < 8
	test edx, (1 << (2*\index)) - 1
	.else
	test edx, edx
	.endif
	jnz .Lzk_char_code_at_zero\@
	ret 4*\slots
	.section .text$zk_rare, "xr"
.Lzk_char_code_at_call\@:
	mov edx, \index
	call DWORD PTR [_ZkCharCodeAtEntry]
	ret 4*\slots
	.text
	.else
	mov ecx, [esp + 4*\text]
	mov edx, \index
	call DWORD PTR [_ZkCharCodeAtEntry]
	ret 4*\slots
	.endif
	.if \index <= 24
	.section .text$zk_rare, "xr"
.Lzk_char_code_at_zero\@:
	xor eax, eax
	ret 4*\slots
	.text
	.endif
	.endm

	.macro zk_char_code_at_slot tail, text, index, slots
	zk_export \tail
	mov ecx, [esp + 4*\text]
	mov edx, [esp + 4*\index]
	call DWORD PTR [_ZkCharCodeAtEntry]
	ret 4*\slots
	.endm

/* Positive x from 0.5 to below 2^20 (prices, counts) in integer instructions: x + 0.5
 * is exact there, and with h the significand's high word and s + 1 its fraction bits,
 * floor(x + 0.5) = ((h >> s) + 1) >> 1. The sign bit puts negative x out of that range;
 * they and the rest take the shared tail. */
	.macro zk_round_half_up tail, x, slots
	zk_export \tail
	mov edx, [esp + 4*\x + 4]
	mov eax, edx
	shr eax, 20
	mov ecx, 1042
	sub ecx, eax                 /* s = 20 - k, where 2^(k-1) <= x < 2^k */
	cmp ecx, 21
	jae .Lzk_round_half_up_rare\@
	and edx, 0x000FFFFF
	or edx, 0x00100000
	shr edx, cl
	inc edx
	shr edx, 1
	mov [esp + 4*\x], edx
	fild DWORD PTR [esp + 4*\x]
	ret 4*\slots
	.section .text$zk_rare, "xr"
.Lzk_round_half_up_rare\@:
	lea ecx, [esp + 4*\x]
	call _zk_round_half_up
	ret 4*\slots
	.text
	.endm

/* Two normal doubles (no zero, subnormal, infinity or NaN) are joined from their halves
 * as PassReal's are, the high words from the registers the exponent tests read them into;
 * maxsd b, a is b when b > a and a otherwise, the primitive's rule, and compares normal
 * operands without raising anything. The rest, and every call where the processor has no
 * SSE2, take the shared tail. */
	.macro zk_larger_of tail, a, b, slots
	zk_export \tail
	mov eax, [esp + 4*\a + 4]
	mov edx, [esp + 4*\b + 4]
	lea ecx, [eax + 0x00100000]
	test ecx, [_zk_sse2_normal]
	jz .Lzk_larger_of_rare\@
	lea ecx, [edx + 0x00100000]
	test ecx, [_zk_sse2_normal]
	jz .Lzk_larger_of_rare\@
	movd xmm0, [esp + 4*\a]
	movd xmm2, eax
	movd xmm1, [esp + 4*\b]
	movd xmm3, edx
	punpckldq xmm0, xmm2
	punpckldq xmm1, xmm3
	maxsd xmm1, xmm0
	movq QWORD PTR [esp + 4*\a], xmm1
	fld QWORD PTR [esp + 4*\a]
	ret 4*\slots
	.section .text$zk_rare, "xr"
.Lzk_larger_of_rare\@:
	lea ecx, [esp + 4*\a]
	lea edx, [esp + 4*\b]
	call _zk_larger_of
	ret 4*\slots
	.text
	.endm

/* The plain division runs inline when the caller masks the precision exception and both
 * operands are normal with biased exponents from 768 to 1279 (2^-255 <= |x| < 2^256):
 * every intermediate and the result then lie well inside the double range, so inexact is
 * all that can arise, and the answer is the plain sequence's under any control word. The
 * operands are joined as PassReal's are, the high words from the registers the window
 * test read them into. The control word is stored over a's low half once that half is in
 * xmm0 (an own slot, no push) and kept in ecx; the path that leaves after it puts the half
 * back. Everything else, and every call where the processor has no SSE2 (_zk_sse2_window
 * is then 0), goes through _zk_fp_masked.
 * Rounding the result to a double (a store and a load) is needed only under 64-bit
 * precision control (and the reserved setting, bit 8 set as well): at 53 or 24 bits the
 * unit has already rounded the significand, and a result this far inside the range is
 * then a double as it stands, which the store would leave unchanged and without a flag. */
	.macro zk_fp_inline_check a, b, slow, slow_cw
	mov eax, [esp + 4*\a + 4]
	mov edx, [esp + 4*\b + 4]
	lea ecx, [eax + eax - (768 << 21)]   /* sign shifted out: below 512 << 21 in the window */
	cmp ecx, [_zk_sse2_window]
	jae \slow
	lea ecx, [edx + edx - (768 << 21)]
	cmp ecx, [_zk_sse2_window]
	jae \slow
	movd xmm0, [esp + 4*\a]
	movd xmm1, eax
	movd xmm2, [esp + 4*\b]
	movd xmm3, edx
	fnstcw WORD PTR [esp + 4*\a]
	movzx ecx, WORD PTR [esp + 4*\a]
	test cl, 0x20                        /* precision exception masked */
	jz \slow_cw
	punpckldq xmm0, xmm1
	punpckldq xmm2, xmm3
	movq QWORD PTR [esp + 4*\a], xmm0
	movq QWORD PTR [esp + 4*\b], xmm2
	.endm

	.macro zk_quotient tail, a, b
	zk_export \tail
	zk_fp_inline_check \a, \b, .Lzk_quotient_slow\@, .Lzk_quotient_slow_cw\@
	fld QWORD PTR [esp + 4*\a]
	fdiv QWORD PTR [esp + 4*\b]
	test ch, 1                           /* 64-bit precision control */
	jnz .Lzk_quotient_to_double\@
	ret
	.section .text$zk_rare, "xr"
.Lzk_quotient_to_double\@:
	fstp QWORD PTR [esp + 4*\a]
	fld QWORD PTR [esp + 4*\a]
	ret
.Lzk_quotient_slow_cw\@:
	movd [esp + 4*\a], xmm0
.Lzk_quotient_slow\@:
	lea ecx, [esp + 4*\a]
	lea edx, [esp + 4*\b]
	mov eax, [_zk_quotient_kernel]
	call _zk_fp_masked
	ret
	.text
	.endm

	.macro zk_increment tail, n, slots
	zk_export \tail
	mov eax, [esp + 4*\n]
	inc eax
	ret 4*\slots
	.endm

	.macro zk_per_hundred_ratio tail, a, b, slots
	zk_export \tail
	zk_fp_inline_check \a, \b, .Lzk_per_hundred_ratio_slow\@, .Lzk_per_hundred_ratio_slow_cw\@
	fld QWORD PTR [_ZkPool_Real100]
	fdiv QWORD PTR [esp + 4*\a]
	fmul QWORD PTR [esp + 4*\b]
	test ch, 1                           /* 64-bit precision control */
	jnz .Lzk_per_hundred_ratio_to_double\@
	ret 4*\slots
	.section .text$zk_rare, "xr"
.Lzk_per_hundred_ratio_to_double\@:
	fstp QWORD PTR [esp + 4*\a]
	fld QWORD PTR [esp + 4*\a]
	ret 4*\slots
.Lzk_per_hundred_ratio_slow_cw\@:
	movd [esp + 4*\a], xmm0
.Lzk_per_hundred_ratio_slow\@:
	lea ecx, [esp + 4*\a]
	lea edx, [esp + 4*\b]
	mov eax, [_zk_per_hundred_ratio_kernel]
	call _zk_fp_masked
	ret 4*\slots
	.text
	.endm

/* FormatFixed works on the bits in integer arithmetic (its C++ is compiled with the x87
 * off), so it runs under any control word as it is; its own plain ret returns to the
 * caller, who removes the arguments. */
	.macro zk_format_fixed tail, x, decimals
	zk_export \tail
	lea ecx, [esp + 4*\x]
	mov edx, \decimals
	jmp @ZkFormatFixed@8
	.endm

/* ---- shared tails -------------------------------------------------------------- */

	.text
	.p2align 4, 0xcc
/* ecx: address of a double. Pushes it onto the x87 stack, raising nothing. */
_zk_load_double:
	mov eax, [ecx + 4]
	add eax, 0x00100000
	test eax, 0x7FE00000
	jz _zk_load_exact
	fld QWORD PTR [ecx]
	ret

	.section .text$zk_rare, "xr"
/* ecx: address of a double. An 80-bit load raises no exception for any value. */
_zk_load_exact:
	sub esp, 12
	mov edx, esp
	call @ZkToExtended@8
	fld TBYTE PTR [esp]
	add esp, 12
	ret
	.text

/* ecx: address of x. For 0.5 <= |x| < 2^20 (prices, counts) in a few integer
 * instructions: x + 0.5 is exact there, and the floor comes from the high word of the
 * significand alone, the low word only deciding a borrow for negative x. The rest goes
 * to the primitive. */
	.p2align 4, 0xcc
_zk_round_half_up:
	mov edx, [ecx + 4]
	mov eax, edx
	shr eax, 20
	and eax, 0x7FF
	sub eax, 1022                /* k: 2^(k-1) <= |x| < 2^k */
	cmp eax, 21
	jae .Lzk_round_half_up_rare
	push ebx
	mov ebx, edx
	sar ebx, 31                  /* 0, or -1 for negative x */
	cmp DWORD PTR [ecx], 1
	sbb ecx, ecx                 /* -1 when the low word is 0 */
	and ecx, ebx
	and edx, 0x000FFFFF
	or edx, 0x00100000           /* high word of the significand, 2^20 <= h < 2^21 */
	add edx, ecx                 /* negative x: floor(h:l + half - 1) */
	mov ecx, 21
	sub ecx, eax                 /* fraction bits in the high word, 1..21 */
	mov eax, 1
	shl eax, cl
	shr eax, 1
	add edx, eax                 /* plus one half */
	shr edx, cl
	xor edx, ebx
	sub edx, ebx
	pop ebx
	push edx
	fild DWORD PTR [esp]
	add esp, 4
	ret
.Lzk_round_half_up_rare:
	call @ZkRoundHalfUp@4
	push eax
	fild DWORD PTR [esp]
	add esp, 4
	ret

/* ecx: address of a, edx: address of b. Two normal doubles (no zero, subnormal,
 * infinity or NaN) load and compare on the x87 without raising anything under any control
 * word; the rest is decided on the bits. */
	.p2align 4, 0xcc
_zk_larger_of:
	mov eax, [ecx + 4]
	add eax, 0x00100000
	test eax, 0x7FE00000
	jz .Lzk_larger_of_rare
	mov eax, [edx + 4]
	add eax, 0x00100000
	test eax, 0x7FE00000
	jz .Lzk_larger_of_rare
	fld QWORD PTR [edx]
	fld QWORD PTR [ecx]
	fucomi st(0), st(1)          /* CF when a < b */
	fcmovb st(0), st(1)
	fstp st(1)
	ret
.Lzk_larger_of_rare:
	call @ZkLargerOf@8
	mov ecx, eax
	jmp _zk_load_double

/* Kernels: ecx and edx address the operands; the result is left in ST(0) at the
 * unit's working precision. _zk_quotient_kernel and _zk_per_hundred_ratio_kernel hold the
 * ones chosen at load: with SSE2, each operand is first rewritten in place as one 64-bit
 * store (see zk_pass_real), so that the fld and fdiv take it from the store buffer. The
 * arithmetic itself stays on the x87, under the caller's precision and rounding. */

	.p2align 4, 0xcc
_zk_quotient_x87:
	fld QWORD PTR [ecx]
	fdiv QWORD PTR [edx]
	ret

	.p2align 4, 0xcc
_zk_quotient_sse2:
	zk_join_double ecx
	zk_join_double edx
	fld QWORD PTR [ecx]
	fdiv QWORD PTR [edx]
	ret

	.p2align 4, 0xcc
_zk_per_hundred_ratio_x87:
	fld QWORD PTR [_ZkPool_Real100]
	fdiv QWORD PTR [ecx]
	fmul QWORD PTR [edx]
	ret

	.p2align 4, 0xcc
_zk_per_hundred_ratio_sse2:
	zk_join_double ecx
	zk_join_double edx
	fld QWORD PTR [_ZkPool_Real100]
	fdiv QWORD PTR [ecx]
	fmul QWORD PTR [edx]
	ret

/* What process attach sets (zk::UseSse2); until then, and without SSE2, the paths that
 * use no SSE2 instruction. */
	.data
	.p2align 2
	.globl _zk_sse2_normal, _zk_sse2_page_end, _zk_sse2_window, _zk_quotient_kernel, _zk_per_hundred_ratio_kernel
	.globl _zk_quotient_x87, _zk_quotient_sse2, _zk_per_hundred_ratio_x87, _zk_per_hundred_ratio_sse2
	.globl _zk_char_code_at_sse2
_zk_sse2_normal:                 /* 0x7FE00000: the exponent mask of the normal-double test */
	.long 0
_zk_sse2_page_end:               /* 4096: the end of a text's first page */
	.long 0
_zk_sse2_window:                 /* 512 << 21: the exponents Quotient and PerHundredRatio divide inline */
	.long 0
_zk_quotient_kernel:
	.long _zk_quotient_x87
_zk_per_hundred_ratio_kernel:
	.long _zk_per_hundred_ratio_x87
	.text

/* eax: kernel. Runs it under the caller's precision and rounding and returns its
 * result rounded to a double. When the caller has every exception masked this is the
 * plain sequence. It is also when the caller masks the precision exception and both
 * operands are normal with exponents less than 1000 apart: then the result and every
 * intermediate lie well inside the double range, so inexact is all that can arise.
 * Otherwise the kernel runs masked and the caller's environment comes back with only the
 * flags it masks added, so nothing is left pending. */
	.p2align 4, 0xcc
_zk_fp_masked:
	sub esp, 8
	fnstcw WORD PTR [esp]
	not BYTE PTR [esp]
	test BYTE PTR [esp], 0x3F
	jnz .Lzk_fp_some_unmasked
.Lzk_fp_plain:
	call eax
	fstp QWORD PTR [esp]
	fld QWORD PTR [esp]
	add esp, 8
	ret
.Lzk_fp_some_unmasked:
	test BYTE PTR [esp], 0x20
	jnz .Lzk_fp_unmasked
	mov [esp + 4], eax
	mov eax, [ecx + 4]
	shr eax, 20
	and eax, 0x7FF
	dec eax
	cmp eax, 0x7FE               /* normal: biased exponent 1 to 0x7FE */
	jae .Lzk_fp_classified_unmasked
	mov [esp], eax
	mov eax, [edx + 4]
	shr eax, 20
	and eax, 0x7FF
	dec eax
	cmp eax, 0x7FE
	jae .Lzk_fp_classified_unmasked
	sub eax, [esp]
	add eax, 999
	cmp eax, 1999                /* -999 <= exponent difference <= 999 */
	mov eax, [esp + 4]
	jb .Lzk_fp_plain
	jmp .Lzk_fp_unmasked
.Lzk_fp_classified_unmasked:
	mov eax, [esp + 4]
.Lzk_fp_unmasked:
	sub esp, 40
	fnstenv [esp]                /* also masks every exception */
	call eax
	fstp QWORD PTR [esp + 28]
	fld QWORD PTR [esp + 28]
	fstp TBYTE PTR [esp + 28]
	fnstsw ax
	and eax, [esp]               /* flags whose exceptions the caller masks */
	and eax, 0x3F
	or [esp + 4], eax
	fldenv [esp]
	fld TBYTE PTR [esp + 28]
	add esp, 48
	ret

/* ecx: text, edx: index. CharCodeAt with SSE2 (the index-from-slot exports call it
 * through _ZkCharCodeAtEntry): when units 0 to index lie in the text's first page,
 * unaligned 16-byte loads inside units 0 to index-1 look for a NUL; otherwise the
 * aligned block scan of the primitive, which reads no page the text does not reach. */
	.p2align 4, 0xcc
_zk_char_code_at_sse2:
	test ecx, ecx
	jz .Lzk_cca_zero
	cmp edx, 8
	jae .Lzk_cca_long                /* also a negative index */
	mov eax, ecx
	and eax, 4095
	cmp eax, 4096 - 16
	ja .Lzk_cca_blocks
	movdqu xmm0, [ecx]
	pxor xmm1, xmm1
	pcmpeqw xmm0, xmm1
	movzx eax, WORD PTR [ecx + 2*edx]
	lea ecx, [edx + edx]
	mov edx, 1
	shl edx, cl
	dec edx                          /* the bytes of units 0 to index-1 */
	pmovmskb ecx, xmm0
	test ecx, edx
	jnz .Lzk_cca_zero
	ret
.Lzk_cca_long:
	cmp edx, 2047
	ja .Lzk_cca_blocks
	mov eax, ecx
	and eax, 4095
	lea eax, [eax + 2*edx + 2]
	cmp eax, 4096
	ja .Lzk_cca_blocks
	lea edx, [ecx + 2*edx - 16]      /* the last 16 bytes before the index */
	pxor xmm1, xmm1
.Lzk_cca_scan:
	movdqu xmm0, [ecx]
	pcmpeqw xmm0, xmm1
	pmovmskb eax, xmm0
	test eax, eax
	jnz .Lzk_cca_zero
	add ecx, 16
	cmp ecx, edx
	jb .Lzk_cca_scan
	movdqu xmm0, [edx]
	pcmpeqw xmm0, xmm1
	pmovmskb eax, xmm0
	test eax, eax
	jnz .Lzk_cca_zero
	movzx eax, WORD PTR [edx + 16]
	ret
.Lzk_cca_zero:
	xor eax, eax
	ret
.Lzk_cca_blocks:
	jmp @ZkCharCodeAtBlocks@8

/* ---- the catalogue ------------------------------------------------------------- */

#define CONST_TEXT(tail, id, n)             zk_const_text tail, id, n
#define CONST_INT(tail, v, n)               zk_const_int tail, v, n
#define CONST_REAL(tail, id, n)             zk_const_real tail, id, n
#define PASS_REAL(tail, s, n)               zk_pass_real tail, s, n
#define PASS_INT(tail, s, n)                zk_pass_int tail, s, n
#define WIDEN_INT(tail, s, n)               zk_widen_int tail, s, n
#define CHAR_CODE_AT(tail, t, i, n)         zk_char_code_at tail, t, i, n
#define CHAR_CODE_AT_SLOT(tail, t, is, n)   zk_char_code_at_slot tail, t, is, n
#define ROUND_HALF_UP(tail, x, n)           zk_round_half_up tail, x, n
#define LARGER_OF(tail, a, b, n)            zk_larger_of tail, a, b, n
#define QUOTIENT(tail, a, b)                zk_quotient tail, a, b
#define INCREMENT(tail, s, n)               zk_increment tail, s, n
#define PER_HUNDRED_RATIO(tail, a, b, n)    zk_per_hundred_ratio tail, a, b, n
#define FORMAT_FIXED(tail, x, d)            zk_format_fixed tail, x, d

#include "exports/constant_exports.inc"
#include "exports/forwarding_exports.inc"
#include "exports/computing_exports.inc"
