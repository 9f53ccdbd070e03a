// The static x86-64 build enters here rather than at the C library's
// _start (the link sets the entry point). One madvise maps the program's
// code and read-only data before any start-up code runs: the C library's
// own start-up touches both all over the executable, and on a virtual
// machine that traps every page fault to the host, one fault per 64 KiB
// costs more than the whole run's own work. The advice may fail (older
// kernels); the pages then fault in as they are used.
//
// Registers are as the kernel left them but for those the system call
// clobbers (rax, rcx, r11) and rdx, which _start takes as a finalizer to
// register and the kernel sets to zero for a static executable.
#if defined(__x86_64__) && defined(POSECAT_OWN_ENTRY)
asm(R"(
	.text
	.globl posecat_start
	.type posecat_start, @function
posecat_start:
	lea __executable_start(%rip), %rdi
	# Below the page of the preinit array lie only code and read-only
	# data: the writable segment opens with the thread-local data and
	# the start-up arrays. (A writable page in the range would only be
	# mapped for reading.)
	lea __preinit_array_start(%rip), %rsi
	and $-4096, %rsi
	sub %rdi, %rsi
	mov $22, %edx    # MADV_POPULATE_READ
	mov $28, %eax    # SYS_madvise
	syscall
	xor %edx, %edx
	jmp _start
	.size posecat_start, . - posecat_start
)");
#endif
