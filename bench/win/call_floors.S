/* The call floors: empty routines with the frame and return convention of the
 * exports measured against them, so a ratio to one of them says what an export costs
 * beyond being called at all. And the call loops of the double-taking exports (below).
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
	zk_floor zk_floor_eax_ret20, 20, eax   /* CharCodeAt, index from slot 2, 5 slots */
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

/* The bare arithmetic of Quotient and PerHundredRatio in their frames, with no guard:
 * what the division itself costs a caller. */
	.text
	.globl _zk_bare_quotient
	.p2align 4, 0xcc
_zk_bare_quotient:
	fld QWORD PTR [esp + 4]
	fdiv QWORD PTR [esp + 12]
	ret

	.globl _zk_bare_per_hundred_ratio
	.p2align 4, 0xcc
_zk_bare_per_hundred_ratio:
	fld QWORD PTR [_zk_hundred]
	fdiv QWORD PTR [esp + 4]
	fmul QWORD PTR [esp + 20]
	ret 32

	.section .rdata, "dr"
	.p2align 3
_zk_hundred:
	.double 100.0
_zk_one:
	.double 1.0

/* The call loops, written here so that how each double reaches its slots is fixed, not
 * the compiler's choice:
 *   result __cdecl zk_loop_<frame>_<pattern>_<mode>(fn, const double* values, uint32_t n, uint32_t mask)
 * calls fn n times, i counting down, on a frame of `slots` slots with a double in slot a
 * and, when b is not 0, one in slot b. Pattern "64" writes each double as one 64-bit store
 * (fld/fstp, as x87 code does), "2x32" as two 32-bit stores (as a host copying slot by slot
 * does); the callee's 64-bit load of a double written in halves cannot take it from the
 * store buffer and waits for both stores to retire.
 * Mode "tp": a takes values[i & mask] and b values[(i + 1) & mask], so the calls do not
 * wait on each other; each result is added to a sum kept in memory, as compiled code keeps
 * it (no x87 register survives a call), and the sum is answered. The add is the caller's
 * own chain through memory, the same for an export and its empty call.
 * Mode "drop": the same calls with the result dropped (a text's first unit is read):
 * nothing but the calls themselves, the strictest floor.
 * Mode "chain": a takes the previous call's result (values[0] at first), so each call waits
 * for the one before; b takes values[(i + 1) & mask] (bsrc 1), the same result (bsrc 2) or
 * 1.0 (bsrc 3), chosen so the chained value stays in range. Answers the last result.
 */
	.macro zk_put_double slot, src, halves
	.if \halves
	mov eax, DWORD PTR \src
	mov edx, DWORD PTR 4+\src
	mov [esp + 4*\slot - 4], eax
	mov [esp + 4*\slot], edx
	.else
	fld QWORD PTR \src
	fstp QWORD PTR [esp + 4*\slot - 4]
	.endif
	.endm

	.macro zk_call_loop name, slots, a, b, bsrc, halves, chain, cleans, result
	.text
	.globl _\name
	.p2align 4, 0xcc
_\name:
	push ebp
	mov ebp, esp
	push ebx
	push esi
	push edi
	sub esp, 20                  /* [ebp - 24]: the chained value */
	mov esi, [ebp + 12]
	mov edi, [ebp + 16]
	mov ebx, [ebp + 20]
	fld QWORD PTR [esi]
	fstp QWORD PTR [ebp - 24]
	test edi, edi
	jz 2f
	.p2align 4
1:
	sub esp, 4*\slots
	mov ecx, edi
	and ecx, ebx
	.if \chain == 1
	zk_put_double \a, [ebp - 24], \halves
	.else
	zk_put_double \a, [esi + 8*ecx], \halves
	.endif
	.if \b
	.if \bsrc == 1
	lea ecx, [edi + 1]
	and ecx, ebx
	zk_put_double \b, [esi + 8*ecx], \halves
	.elseif \bsrc == 2
	zk_put_double \b, [ebp - 24], \halves
	.else
	zk_put_double \b, [_zk_one], \halves
	.endif
	.endif
	call DWORD PTR [ebp + 8]
	.if \cleans
	add esp, 4*\slots
	.endif
	.ifc \result, text
	movzx eax, WORD PTR [eax]
	.else
	.if \chain == 1
	fstp QWORD PTR [ebp - 24]
	.elseif \chain == 2
	fadd QWORD PTR [ebp - 24]
	fstp QWORD PTR [ebp - 24]
	.else
	fstp st(0)
	.endif
	.endif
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

	/* frame name, slots, a, b, chain's b, caller cleans, result */
	.macro zk_call_loops frame, slots, a, b, bsrc, cleans, result
	.ifc \result, text
	/* A text is not summed: its throughput loops read the first unit, as "drop" does. */
	zk_call_loop zk_loop_\frame\()_64_tp, \slots, \a, \b, 1, 0, 0, \cleans, \result
	zk_call_loop zk_loop_\frame\()_2x32_tp, \slots, \a, \b, 1, 1, 0, \cleans, \result
	.else
	zk_call_loop zk_loop_\frame\()_64_drop, \slots, \a, \b, 1, 0, 0, \cleans, \result
	zk_call_loop zk_loop_\frame\()_2x32_drop, \slots, \a, \b, 1, 1, 0, \cleans, \result
	zk_call_loop zk_loop_\frame\()_64_tp, \slots, \a, \b, 1, 0, 2, \cleans, \result
	zk_call_loop zk_loop_\frame\()_2x32_tp, \slots, \a, \b, 1, 1, 2, \cleans, \result
	zk_call_loop zk_loop_\frame\()_64_chain, \slots, \a, \b, \bsrc, 0, 1, \cleans, \result
	zk_call_loop zk_loop_\frame\()_2x32_chain, \slots, \a, \b, \bsrc, 1, 1, \cleans, \result
	.endif
	.endm

	zk_call_loops pass_real, 2, 1, 0, 0, 0, st0          /* PassReal 111III1iI1 */
	zk_call_loops larger_of, 4, 1, 3, 1, 0, st0          /* LargerOf i1IiIII1ii */
	zk_call_loops round_half_up, 6, 2, 0, 0, 0, st0      /* RoundHalfUp Iiii1iIiii */
	zk_call_loops quotient, 4, 1, 3, 3, 1, st0           /* Quotient IiiIIIIi11: chained over 1.0 */
	zk_call_loops per_hundred_ratio, 8, 1, 5, 2, 0, st0  /* PerHundredRatio iI1iiIi1ii: 100 / r * r */
	zk_call_loops format_fixed, 6, 5, 0, 0, 1, text      /* FormatFixed Ii1IiI11i1 */
