/* A small program carrying the installer's five stamp slots: the uninstaller of the kill-point
   tests' package, which stamp and check it but never run it. */
#define VN_MARK 'V', 'n', 'S', 'l', 'o', 't', '\x1A'
#define VN_HOLD 0x3C, 0xC3, 0xA5, 0x5A
#define VN_SLOT(n) {VN_MARK, n, VN_HOLD, VN_HOLD, VN_HOLD, VN_HOLD, VN_HOLD, VN_HOLD}

__attribute__((used)) volatile unsigned char g_slots[5][32] = {
    VN_SLOT('1'), VN_SLOT('2'), VN_SLOT('3'), VN_SLOT('4'), VN_SLOT('9')};

int main(void)
{
    return g_slots[0][0] == 'V' ? 0 : 1;
}
