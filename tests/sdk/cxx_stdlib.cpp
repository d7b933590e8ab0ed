// GCC's C++ library on this runtime, as an ordinary C++ program uses it: containers,
// strings, algorithms, function objects, smart pointers, math, streams on the console and on
// files, threads, and exceptions the library throws.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

int main() {
  std::vector<std::string> words{"pear", "apple", "fig"};
  for (int i = 0; i < 1000; ++i) words.push_back("w" + std::to_string(i));  // growth
  std::sort(words.begin(), words.begin() + 3);
  std::cout << "sorted " << words[0] << ' ' << words[1] << ' ' << words[2] << ", size " << words.size()
            << '\n';

  std::map<std::string, int> lengths;
  std::unordered_map<int, std::string> by_length;
  for (int i = 0; i < 3; ++i) {
    lengths[words[i]] = int(words[i].size());
    by_length[int(words[i].size())] = words[i];
  }
  std::cout << "map " << lengths.begin()->first << '=' << lengths.begin()->second << ", unordered "
            << by_length.at(3) << '\n';

  std::function<int(int)> twice = [](int x) { return 2 * x; };
  auto shared = std::make_shared<std::vector<int>>(5);
  std::iota(shared->begin(), shared->end(), 1);
  std::unique_ptr<int> owned(new int(std::accumulate(shared->begin(), shared->end(), 0)));
  std::cout << "function " << twice(21) << ", sum " << *owned << ", uses " << shared.use_count() << '\n';

  std::cout << "math " << std::sqrt(2.0) << ' ' << std::pow(2.0, 0.5) << ' ' << std::lround(2.5) << '\n';

  try {
    words.at(5000);
  } catch (std::out_of_range const& e) {
    std::cout << "caught out_of_range\n";
  }

  std::ostringstream text;
  text << std::hex << 255 << ' ' << std::fixed << 1.5;
  std::cout << "stringstream " << text.str() << '\n';

  std::ifstream in("rom/cxx_stdlib.txt");
  std::string line;
  std::getline(in, line);
  std::cout << "ifstream " << (in ? line : "failed") << '\n';
  std::ofstream out("rom/written.txt");
  std::cout << "ofstream on a read-only tree " << (out.is_open() ? "opened" : "refused") << '\n';

  // Threads: four workers add under a mutex and report through a condition variable; an
  // asynchronous task returns its value through a future.
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  long total = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        std::lock_guard<std::mutex> hold(m);
        total += t;
      }
      std::lock_guard<std::mutex> hold(m);
      ++done;
      cv.notify_one();
    });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done == 4; });
  }
  for (auto& w : workers) w.join();
  auto answer = std::async(std::launch::async, [] { return 6 * 7; });
  std::cout << "threads " << total << ' ' << answer.get() << '\n';

  int n = 0;
  std::string word;
  std::cin >> n >> word;
  std::cout << "cin " << n << ' ' << word << std::endl;
  return 0;
}
