Minimize
 obj: x + [ x ^ 2 + 3 x * y + 