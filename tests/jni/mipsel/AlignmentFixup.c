/* Preloaded into the mipsel JVM under qemu-mipsel, for the tests only. The JVM's interpreter loads
 * and stores doubles with 8-byte instructions on slots that are only 4-byte aligned; a MIPS Linux
 * kernel fixes such accesses up silently, qemu-user raises SIGBUS instead. This handler does what
 * the kernel does, for faults inside libjvm.so only: a misaligned access anywhere else (our own
 * library included) still ends the process. The JVM chains the alignment faults it does not handle
 * itself to this handler, installed before it.
 *
 * It also stands in for readdir: on an ext4 host a directory offset is a 64-bit hash, which the
 * guest's 32-bit readdir cannot hold (EOVERFLOW), so the JVM could not list a directory (its crypto
 * policy, a class path scan). The entries come from readdir64 instead; only seekdir/telldir would
 * need the offset.
 *
 * Emulated: ldc1, sdc1, lwc1, swc1, lw, sw, lh, lhu, sh; the faulting instruction may sit in the
 * delay slot of a branch or jump, which is then completed too. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

static struct sigaction g_previous;

static uint32_t Reg(const mcontext_t* m, unsigned r) { return r == 0 ? 0 : (uint32_t)m->gregs[r]; }
static void SetReg(mcontext_t* m, unsigned r, uint32_t v) {
    if (r != 0) m->gregs[r] = (int64_t)(int32_t)v;
}

/* The process's FPU register model, found once at load: with FR=0 a double occupies an even/odd
 * pair of 32-bit registers, with FR=1 each register is 64 bits (the saved context does not say). */
static int g_fr64;
static void FindRegisterModel(void) {
    const uint64_t probe = 0x1122334455667788ull;
    uint32_t odd;
    __asm__ volatile(".set push\n\t.set fp=xx\n\t.set oddspreg\n\t"
                     "ldc1 $f0, 0(%1)\n\tmfc1 %0, $f1\n\t.set pop"
                     : "=r"(odd) : "r"(&probe) : "$f0", "$f1", "memory");
    g_fr64 = odd != 0x11223344u;
}
static int Fr64(const mcontext_t* m) {
    (void)m;
    return g_fr64;
}

/* FPR r as 32 bits (the low half of its slot). */
static uint32_t FprWord(const mcontext_t* m, unsigned r) {
    uint64_t slot;
    memcpy(&slot, &m->fpregs.fp_r.fp_dregs[r], 8);
    return (uint32_t)slot;
}
static void SetFprWord(mcontext_t* m, unsigned r, uint32_t v) {
    uint64_t slot;
    memcpy(&slot, &m->fpregs.fp_r.fp_dregs[r], 8);
    slot = (slot & 0xFFFFFFFF00000000ull) | v;
    memcpy(&m->fpregs.fp_r.fp_dregs[r], &slot, 8);
}
static uint64_t FprDouble(const mcontext_t* m, unsigned r) {
    uint64_t v;
    if (Fr64(m)) {
        memcpy(&v, &m->fpregs.fp_r.fp_dregs[r], 8);
        return v;
    }
    return (uint64_t)FprWord(m, r & ~1u) | (uint64_t)FprWord(m, r | 1u) << 32;
}
static void SetFprDouble(mcontext_t* m, unsigned r, uint64_t v) {
    if (Fr64(m)) {
        memcpy(&m->fpregs.fp_r.fp_dregs[r], &v, 8);
        return;
    }
    SetFprWord(m, r & ~1u, (uint32_t)v);
    SetFprWord(m, r | 1u, (uint32_t)(v >> 32));
}

/* Performs the load or store insn; 0 when it is none of the emulated ones. */
static int Emulate(mcontext_t* m, uint32_t insn) {
    const unsigned op = insn >> 26, base = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const uintptr_t at = Reg(m, base) + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFF);
    unsigned char* p = (unsigned char*)at;
    uint32_t w;
    uint64_t d;
    uint16_t h;
    switch (op) {
        case 0x35: memcpy(&d, p, 8); SetFprDouble(m, rt, d); return 1;  /* ldc1 */
        case 0x3d: d = FprDouble(m, rt); memcpy(p, &d, 8); return 1;     /* sdc1 */
        case 0x31: memcpy(&w, p, 4); SetFprWord(m, rt, w); return 1;     /* lwc1 */
        case 0x39: w = FprWord(m, rt); memcpy(p, &w, 4); return 1;       /* swc1 */
        case 0x23: memcpy(&w, p, 4); SetReg(m, rt, w); return 1;         /* lw */
        case 0x2b: w = Reg(m, rt); memcpy(p, &w, 4); return 1;           /* sw */
        case 0x21: memcpy(&h, p, 2); SetReg(m, rt, (uint32_t)(int32_t)(int16_t)h); return 1;  /* lh */
        case 0x25: memcpy(&h, p, 2); SetReg(m, rt, h); return 1;         /* lhu */
        case 0x29: h = (uint16_t)Reg(m, rt); memcpy(p, &h, 2); return 1; /* sh */
        default: return 0;
    }
}

/* For a branch or jump at pc: 1 and *next = where execution goes after its delay slot (links
 * written); 0 when insn is not one. */
static int Branch(mcontext_t* m, uint32_t pc, uint32_t insn, uint32_t* next) {
    const unsigned op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const uint32_t target = pc + 4 + ((uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) << 2);
    const int32_t s = (int32_t)Reg(m, rs), t = (int32_t)Reg(m, rt);
    const uint32_t fall = pc + 8;
    switch (op) {
        case 0x00:
            if ((insn & 0x3F) == 0x08) { *next = Reg(m, rs); return 1; }  /* jr */
            if ((insn & 0x3F) == 0x09) {                                  /* jalr */
                *next = Reg(m, rs);
                SetReg(m, (insn >> 11) & 31, fall);
                return 1;
            }
            return 0;
        case 0x01:
            switch (rt) {
                case 0x00: *next = s < 0 ? target : fall; return 1;   /* bltz */
                case 0x01: *next = s >= 0 ? target : fall; return 1;  /* bgez */
                case 0x10: SetReg(m, 31, fall); *next = s < 0 ? target : fall; return 1;   /* bltzal */
                case 0x11: SetReg(m, 31, fall); *next = s >= 0 ? target : fall; return 1;  /* bgezal */
                default: return 0;
            }
        case 0x02: *next = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFF) << 2); return 1;  /* j */
        case 0x03:                                                                         /* jal */
            SetReg(m, 31, fall);
            *next = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFF) << 2);
            return 1;
        case 0x04: *next = s == t ? target : fall; return 1;  /* beq */
        case 0x05: *next = s != t ? target : fall; return 1;  /* bne */
        case 0x06: *next = s <= 0 ? target : fall; return 1;  /* blez */
        case 0x07: *next = s > 0 ? target : fall; return 1;   /* bgtz */
        case 0x11:
            if (rs == 0x08) {  /* bc1f / bc1t on condition code cc */
                const unsigned cc = (insn >> 18) & 7;
                const unsigned bit = cc == 0 ? 23 : 24 + cc;
                const int set = (m->fpc_csr >> bit) & 1;
                *next = set == (int)((insn >> 16) & 1) ? target : fall;
                return 1;
            }
            return 0;
        default: return 0;
    }
}

static int InLibjvm(uintptr_t pc) {
    Dl_info info;
    return dladdr((void*)pc, &info) && info.dli_fname && strstr(info.dli_fname, "libjvm.so");
}

static void Handler(int sig, siginfo_t* si, void* context) {
    ucontext_t* uc = (ucontext_t*)context;
    mcontext_t* m = &uc->uc_mcontext;
    const uint32_t pc = (uint32_t)m->pc;
    if (si->si_code == BUS_ADRALN && InLibjvm(pc)) {
        uint32_t insn, slot, next;
        memcpy(&insn, (void*)(uintptr_t)pc, 4);
        if (Emulate(m, insn)) {
            m->pc = pc + 4;
            return;
        }
        memcpy(&slot, (void*)(uintptr_t)(pc + 4), 4);
        /* The branch is decided on the registers before the delay slot runs. */
        if (Branch(m, pc, insn, &next) && Emulate(m, slot)) {
            m->pc = next;
            return;
        }
    }
    /* Not ours to fix: the default action, as without this library. */
    sigaction(sig, &g_previous, NULL);
    raise(sig);
}

__attribute__((visibility("default"))) struct dirent* readdir(DIR* dir) {
    static __thread struct dirent out;
    struct dirent64* entry = readdir64(dir);
    if (!entry) return NULL;
    memset(&out, 0, sizeof out);
    out.d_ino = (ino_t)entry->d_ino;
    out.d_off = (off_t)entry->d_off;
    out.d_reclen = sizeof out;
    out.d_type = entry->d_type;
    strncpy(out.d_name, entry->d_name, sizeof out.d_name - 1);
    return &out;
}

__attribute__((constructor)) static void Install(void) {
    FindRegisterModel();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = Handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}
