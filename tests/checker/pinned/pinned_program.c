/* A program that only carries a pin list, for the checker's tests where no Setup.exe is built:
   the same resource as Setup.exe's, linked by the same toolchain into a real PE file. */
int main(void) { return 0; }
