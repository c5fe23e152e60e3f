/* A SANE backend whose one device starts a page and then never delivers a
   byte and never answers a cancel: sane_read sleeps for good. It stands for a
   scanner that stops answering in the middle of a page. */

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <string.h>
#include <unistd.h>

static const SANE_Device device = {"stuck:0", "Noname", "stuck", "virtual device"};
/* SANE frontends walk this list until they reach the NULL entry, so they see exactly one device. */
static const SANE_Device* devices[] = {&device, NULL};
/* Option 0 is the option count, with an empty name as SANE expects. control_option reports the
   value 1, so frontends look for no further options. */
static SANE_Option_Descriptor count = {.name = "",
                                       .title = SANE_TITLE_NUM_OPTIONS,
                                       .desc = SANE_DESC_NUM_OPTIONS,
                                       .type = SANE_TYPE_INT,
                                       .unit = SANE_UNIT_NONE,
                                       .size = sizeof(SANE_Word),
                                       .cap = SANE_CAP_SOFT_DETECT,
                                       .constraint_type = SANE_CONSTRAINT_NONE,
                                       .constraint = {.string_list = NULL}};
/* Only the address is used, as the single handle; the value is never read. */
static int handle;

SANE_Status sane_stuck_init(SANE_Int* version, SANE_Auth_Callback authorize) {
    (void)authorize;
    if (version) *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_stuck_exit(void) {}

SANE_Status sane_stuck_get_devices(const SANE_Device*** list, SANE_Bool local) {
    (void)local;
    *list = devices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stuck_open(SANE_String_Const name, SANE_Handle* h) {
    /* An empty name, "0" or "stuck:0" opens the device. Any other name, for example "stuck:1",
       gets SANE_STATUS_INVAL. */
    if (name[0] && strcmp(name, "0") != 0 && strcmp(name, device.name) != 0) return SANE_STATUS_INVAL;
    *h = &handle;
    return SANE_STATUS_GOOD;
}

void sane_stuck_close(SANE_Handle h) { (void)h; }

const SANE_Option_Descriptor* sane_stuck_get_option_descriptor(SANE_Handle h, SANE_Int option) {
    (void)h;
    return option == 0 ? &count : NULL;
}

SANE_Status sane_stuck_control_option(SANE_Handle h, SANE_Int option, SANE_Action action, void* value,
                                      SANE_Int* info) {
    (void)h;
    if (info) *info = 0;
    /* Only reading option 0 succeeds. Any set or auto action is INVAL, and info is zeroed first
       even then. */
    if (option != 0 || action != SANE_ACTION_GET_VALUE) return SANE_STATUS_INVAL;
    *(SANE_Word*)value = 1;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stuck_get_parameters(SANE_Handle h, SANE_Parameters* p) {
    (void)h;
    p->format = SANE_FRAME_GRAY;
    p->last_frame = SANE_TRUE;
    /* One byte per pixel at depth 8 gives 100 bytes per line, so the frontend expects 100 × 100 =
       10000 bytes that never come. */
    p->bytes_per_line = 100;
    p->pixels_per_line = 100;
    p->lines = 100;
    p->depth = 8;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stuck_start(SANE_Handle h) {
    (void)h;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stuck_read(SANE_Handle h, SANE_Byte* data, SANE_Int max, SANE_Int* length) {
    (void)h;
    (void)data;
    (void)max;
    *length = 0;
    /* pause returns only after a signal handler runs, and the loop pauses again, so the read never
       returns. length is 0 before the loop begins. */
    for (;;) pause();
}

/* Does nothing, so a read blocked in another thread stays blocked. */
void sane_stuck_cancel(SANE_Handle h) { (void)h; }

SANE_Status sane_stuck_set_io_mode(SANE_Handle h, SANE_Bool non_blocking) {
    (void)h;
    /* Refusing non-blocking mode keeps callers on the blocking read. */
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_stuck_get_select_fd(SANE_Handle h, SANE_Int* fd) {
    (void)h;
    (void)fd;
    /* With no descriptor to poll, a frontend can only wait inside sane_read. */
    return SANE_STATUS_UNSUPPORTED;
}
