#include "host/app/app.h"

int main(int argc, char** argv) {
    return intro::host::Main(argc, argv);
}
