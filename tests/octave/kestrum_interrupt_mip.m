% A MIP that runs long (a market-split instance with no solution), for the
% interrupt harness: it prints its status when the solve returns.
rand('seed', 3); k = 40;
A = floor(100 * rand(5, k));
m.A = sparse(A); m.sense = '='; m.rhs = floor(sum(A, 2) / 2); m.vtype = 'B'; m.obj = zeros(1, k);
r = kestrum(m, struct('TimeLimit', 200, 'Threads', 2));
printf('STATUS %s\n', r.status);
