/* A host that links kvinit64: reads the library's information and sends the
 * library's error reports to a file.  Every call returns a status; check it,
 * because a failed call reports nothing anywhere else. */
#include <kvinit64.h>
#include <stdio.h>

int main(void) {
    QDKlibInfoRec info;
    uint32_t status = QDKgetLibInfo(&info);
    if (status != QDK_STATUS_OK) {
        fprintf(stderr, "QDKgetLibInfo failed: status %lu\n", (unsigned long)status);
        return 1;
    }
    printf("kvinit64 %s on %s\n", info.version, info.platform);

    /* A UTF-8 path; the file is created now and each report is appended. */
    status = QDKsetUserErrorFile(QDK_ERROR_TO_FILE, "kvinit64-errors.log");
    if (status != QDK_STATUS_OK) {
        fprintf(stderr, "QDKsetUserErrorFile failed: status %lu\n", (unsigned long)status);
        return 1;
    }
    printf("error reports go to kvinit64-errors.log\n");
    return 0;
}
