% Cases of kestrum_write and kestrum_read; exits non-zero on the first failure.
1;
function lp = small_lp()
  lp.A = sparse([6 4; 1 2]); lp.obj = [-5 -4]; lp.rhs = [24 6];
end
quiet = struct('OutputFlag', 0);

% Write, read back: the same matrix, infinite bounds as Inf, no modelsense.
m = small_lp();
kestrum_write(m, 'm.lp');
b = kestrum_read('m.lp');
ksm_check(isequal(full(b.A), full(m.A)), 'A round trip');
ksm_check(isequal(b.ub, [Inf; Inf]), 'ub [Inf; Inf]: %s', mat2str(b.ub));
ksm_check(isequal(b.lb, [0; 0]), 'lb');
ksm_check(!isfield(b, 'modelsense'), 'a min model has no modelsense');
ksm_check(isequal(b.sense, ['<'; '<']) && isequal(b.rhs, [24; 6]), 'sense and rhs');
r = kestrum(b, quiet);
ksm_check(abs(r.objval + 21) <= 1e-6 * 21, 'the read model solves to the optimum');
mx = m; mx.modelsense = 'max'; mx.obj = [5 4];
kestrum_write(mx, 'mx.lp');
b = kestrum_read('mx.lp');
ksm_check(isfield(b, 'modelsense') && strcmp(b.modelsense, 'max'), 'a max model gives max');

% MPS with integer types and a quadratic objective.
q = small_lp(); q.vtype = 'IC'; q.Q = sparse([1 0; 0 2]);
kestrum_write(q, 'q.mps');
b = kestrum_read('q.mps');
ksm_check(isequal(b.vtype, ['I'; 'C']), 'vtype round trip');
ksm_check(isequal(b.ub, [Inf; Inf]), 'MPS ub [Inf; Inf]: %s', mat2str(b.ub));
ksm_check(isfield(b, 'Q') && abs(full(b.Q(2, 2)) - 2) <= 1e-12, 'Q round trip');

% A file name with non-ASCII characters is written and read under its full name.
name = "mod\xc3\xa9le_\xe2\x82\xac.lp";
kestrum_write(m, name);
d = dir('*.lp');
ksm_check(any(strcmp({d.name}, name)), 'file under its full name');
b = kestrum_read(name);
ksm_check(isequal(full(b.A), full(m.A)), 'non-ASCII name round trip');

% Usage and argument errors.
cases = {
  @() kestrum_write(m), 'kestrum_write(model, filename)';
  @() kestrum_write(m, 'a.lp', quiet, 4), 'kestrum_write(model, filename, params)';
  @() kestrum_write(1, 'a.lp'), '''model'' must be a struct';
  @() kestrum_write(m, 5), '''filename'' must be a char array';
  @() kestrum_read(), 'model = kestrum_read(filename, params)';
  @() kestrum_read(5), 'filename not a char array';
};
for i = 1:rows(cases)
  ksm_expect_error(cases{i, 1}, 'kestrum:BadInput', cases{i, 2});
end
% An output argument is a usage error.
try
  x = kestrum_write(m, 'a.lp');
  error('ksm:test', 'kestrum_write gave an output');
catch err
  ksm_check(strcmp(err.identifier, 'kestrum:BadInput') && ...
            !isempty(strfind(err.message, 'kestrum_write(model, filename)')), 'usage %s', err.message);
end
ksm_expect_error(@() kestrum_read('no_such_file.lp'), 'kestrum:Error', 'Kestrum error');
ksm_check(isempty(evalc('kestrum_read(''m.lp'');')), 'kestrum_read prints no log');
disp('kestrum_files_test passed');
