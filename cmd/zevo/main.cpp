#include <cstdio>

int main() {
  std::puts("zevo");
  return 0;
}
