/* The call floors: empty routines with the frame and return convention of the
 * exports measured against them, so a ratio to one of them says what an export costs
 * beyond being called at all. And the PassReal call loops, written here so that how
 * the double reaches its slots is fixed, not the compiler's choice.
 */
	.intel_syntax noprefix

	.macro zk_floor name, bytes, result
	.text
	.globl _\name
	.p2align 4, 0xcc
_\name:
	.ifc \result, st0
	fldz
	.else
	xor eax, eax
	.endif
	.if \bytes
	ret \bytes
	.else
	ret
	.endif
	.endm

	zk_floor zk_floor_eax_ret8, 8, eax     /* ConstInt, 2 slots */
	zk_floor zk_floor_eax_ret12, 12, eax   /* PassInt, 3 slots */
	zk_floor zk_floor_eax_ret16, 16, eax   /* CharCodeAt, 4 slots */
	zk_floor zk_floor_st0_ret8, 8, st0     /* PassReal, 2 slots */
	zk_floor zk_floor_st0_ret16, 16, st0   /* LargerOf, 4 slots */
	zk_floor zk_floor_st0_ret24, 24, st0   /* RoundHalfUp, 6 slots */
	zk_floor zk_floor_st0_ret32, 32, st0   /* PerHundredRatio, 8 slots */
	zk_floor zk_floor_st0_ret, 0, st0      /* Quotient, caller cleans */

	/* FormatFixed: caller cleans, and the caller reads the text it gets. */
	.text
	.globl _zk_floor_text_ret
	.p2align 4, 0xcc
_zk_floor_text_ret:
	mov eax, OFFSET _zk_floor_empty_text
	ret

	.section .rdata, "dr"
	.p2align 2
_zk_floor_empty_text:
	.word 0

/* double __cdecl zk_pass_real_loop_*(fn, const double* values, uint32_t n, uint32_t mask)
 * Calls fn (2 slots, callee cleans, double in ST(0)) n times with values[i & mask], i
 * counting down, and answers the sum of the results. The _64 loop writes the double
 * as one 64-bit store, the _2x32 loop as two 32-bit ones; the callee's 64-bit load of
 * it then waits for both stores to retire instead of taking the value from one.
 */
	.macro zk_pass_real_loop name, halves
	.text
	.globl _\name
	.p2align 4, 0xcc
_\name:
	push ebp
	mov ebp, esp
	push ebx
	push esi
	push edi
	sub esp, 12
	mov esi, [ebp + 12]
	mov edi, [ebp + 16]
	mov ebx, [ebp + 20]
	fldz
	fstp QWORD PTR [ebp - 24]
	test edi, edi
	jz 2f
1:
	mov eax, edi
	and eax, ebx
	.if \halves
	push DWORD PTR [esi + 8*eax + 4]
	push DWORD PTR [esi + 8*eax]
	.else
	fld QWORD PTR [esi + 8*eax]
	sub esp, 8
	fstp QWORD PTR [esp]
	.endif
	call DWORD PTR [ebp + 8]
	fadd QWORD PTR [ebp - 24]
	fstp QWORD PTR [ebp - 24]
	dec edi
	jnz 1b
2:
	fld QWORD PTR [ebp - 24]
	lea esp, [ebp - 12]
	pop edi
	pop esi
	pop ebx
	pop ebp
	ret
	.endm

	zk_pass_real_loop zk_pass_real_loop_64, 0
	zk_pass_real_loop zk_pass_real_loop_2x32, 1
