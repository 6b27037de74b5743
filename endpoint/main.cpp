// Placeholder until the entry point lands; lets the build configure.
int main() { return 0; }
