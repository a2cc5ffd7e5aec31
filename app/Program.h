#pragma once

namespace vandra {

class Program {
public:
    static int main(int argc, char** argv);
};

}  // namespace vandra
