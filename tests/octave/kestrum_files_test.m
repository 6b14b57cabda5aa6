% Cases of kestrum_write and kestrum_read; exits non-zero on the first failure.
1;
function lp = small_lp()
  lp.A = sparse([6 4; 1 2]); lp.obj = [-5 -4]; lp.rhs = [24 6];
end
function t = show(v)
  t = strtrim(evalc('disp(v)'));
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

% Every part of a model structure survives a write and read through MPS,
% which keeps the variables in their order.
warning('off', 'kestrum:Deprecated');
g.A = sparse([1 1 0 0 0 0 0 0]); g.rhs = 10; g.lb = [-3 0 0 0 0 0 0 0]; g.ub = [3 9 9 9 1 1 9 9];
g.vtype = 'CCCCBBCC';
g.multiobj(1).objn = [1 0 0 0 0 0 0 0]; g.multiobj(1).priority = 2; g.multiobj(1).name = 'first';
g.multiobj(2).objn = [0 1 0 0 0 0 0 0]; g.multiobj(2).weight = 2; g.multiobj(2).objcon = 1.5;
g.genconmax = struct('resvar', 3, 'vars', [1 2], 'con', 2, 'name', 'mx');
g.genconmin = struct('resvar', 4, 'vars', [1 2]);
g.genconabs = struct('resvar', 7, 'argvar', 1);
g.genconand = struct('resvar', 5, 'vars', 6);
g.genconor = struct('resvar', 6, 'vars', 5);
g.genconnorm = struct('resvar', 8, 'vars', [1 2], 'which', Inf);
g.genconnl = struct('resvar', 3, 'opcode', [7 1], 'data', [0 2], 'parent', [0 1]);
g.genconind = struct('binvar', 5, 'binval', 1, 'a', [0 1 0 0 0 0 0 3], 'sense', '>', 'rhs', 2);
g.genconpwl = struct('xvar', 1, 'yvar', 4, 'xpts', [-3 0 3], 'ypts', [1 0 1]);
g.genconpoly = struct('xvar', 1, 'yvar', 4, 'p', [1 0 2], 'funcpieceratio', 0.5);
g.genconexp = struct('xvar', 1, 'yvar', 2, 'funcpieces', 10);
g.genconexpa = struct('xvar', 1, 'yvar', 3, 'a', 3);
g.genconlog = struct('xvar', 2, 'yvar', 3);
g.genconloga = struct('xvar', 2, 'yvar', 4, 'a', 2, 'funcpieceerror', 0.01);
g.genconpow = struct('xvar', 2, 'yvar', 7, 'a', 0.5);
g.genconsin = struct('xvar', 1, 'yvar', 8);
g.genconcos = struct('xvar', 1, 'yvar', 8, 'funcnonlinear', 1);
g.gencontan = struct('xvar', 1, 'yvar', 8);
g.genconlogistic = struct('xvar', 1, 'yvar', 8, 'funcpiecelength', 0.5);
kestrum_write(g, 'g.mps');
b = kestrum_read('g.mps');
kinds = {'genconmax', 'genconmin', 'genconabs', 'genconand', 'genconor', 'genconnorm', 'genconnl', ...
         'genconind', 'genconpwl', 'genconpoly', 'genconexp', 'genconexpa', 'genconlog', ...
         'genconloga', 'genconpow', 'genconsin', 'genconcos', 'gencontan', 'genconlogistic'};
f = fieldnames(b)';
ksm_check(isequal(f(1:2), {'A', 'multiobj'}) && !isfield(b, 'obj'), 'multiobj in place of obj');
ksm_check(isequal(f(find(strcmp(f, 'vtype')) + 2 : end - 2), kinds), 'gencon fields %s', strjoin(f, ' '));
ksm_check(numel(b.multiobj) == 2 && strcmp(b.multiobj(1).name, 'first') && b.multiobj(1).priority == 2 ...
          && b.multiobj(2).weight == 2 && b.multiobj(2).objcon == 1.5 && isequal(b.multiobj(2).objn, g.multiobj(2).objn'), ...
          'multiobj round trip');
ksm_check(isequal(fieldnames(b.multiobj)', {'objn', 'objcon', 'priority', 'weight', 'reltol', 'abstol', 'name'}), ...
          'multiobj fields');
keys = {'genconmax', {'resvar', 'vars', 'con', 'name'}; 'genconmin', {'resvar', 'vars'};
        'genconabs', {'resvar', 'argvar'}; 'genconand', {'resvar', 'vars'}; 'genconor', {'resvar', 'vars'};
        'genconnorm', {'resvar', 'vars', 'which'}; 'genconnl', {'resvar', 'opcode', 'data', 'parent'};
        'genconind', {'binvar', 'binval', 'sense', 'rhs'}; 'genconpwl', {'xvar', 'yvar', 'xpts', 'ypts'};
        'genconpoly', {'xvar', 'yvar', 'p', 'funcpieceratio'}; 'genconexp', {'xvar', 'yvar', 'funcpieces'};
        'genconexpa', {'xvar', 'yvar', 'a'}; 'genconloga', {'a', 'funcpieceerror'}; 'genconpow', {'a'};
        'genconcos', {'funcnonlinear'}; 'genconlogistic', {'funcpiecelength'}};
for i = 1:rows(keys)
  for k = keys{i, 2}
    want = g.(keys{i, 1}).(k{1}); got = b.(keys{i, 1}).(k{1});
    ksm_check(isequal(want, got), '%s.%s: %s, read back %s', keys{i, 1}, k{1}, show(want), show(got));
  end
end
ksm_check(isequal(b.genconind.a, sparse([0 1 0 0 0 0 0 3]')), 'indicator terms');
ksm_check(isequal(fieldnames(b.genconexpa)', {'xvar', 'yvar', 'a', 'name', 'funcpieces', 'funcpiecelength', ...
          'funcpieceerror', 'funcpieceratio', 'funcnonlinear'}), 'function constraint fields');
ksm_check(b.genconexpa.funcpieces == 0 && b.genconexpa.funcnonlinear == -1, 'default options');
ksm_check(isequal(fieldnames(b.genconnorm)', {'resvar', 'vars', 'name', 'which'}), 'norm fields');

p.A = sparse([1 1 1 1]); p.obj = [0 0 -1 0]; p.rhs = 3; p.ub = [2 2 2 4]; p.lazy = 1;
p.quadcon(1).Qrow = [1 2]; p.quadcon(1).Qcol = [1 2]; p.quadcon(1).Qval = [1 2];
p.quadcon(1).q = sparse([0; 0; 0; -1]); p.quadcon(1).rhs = 4; p.quadcon(1).name = 'qc';
p.quadcon(2).Qc = sparse(1, 2, 1, 4, 4); p.quadcon(2).q = [0 0 1 0]; p.quadcon(2).rhs = 1;
p.quadcon(2).sense = '>'; p.quadcon(2).name = 'qd';
p.nlcon = struct('opcode', [7 1], 'data', [0 3], 'parent', [0 1], 'rhs', 3, 'sense', '<', 'name', 'nc');
p.sos = struct('type', {1, 2}, 'index', {[1 2], [2 3 4]}, 'weight', {[1 2], [1 2 3]});
p.pwlobj = struct('var', 4, 'x', [0 2 4], 'y', [1 0 1]);
p.nlobj = struct('opcode', [7 1], 'data', [0 1], 'parent', [0 1]);
kestrum_write(p, 'p.mps');
b = kestrum_read('p.mps');
f = fieldnames(b)';
ksm_check(isequal(f(find(strcmp(f, 'vtype')) + 1 : end), ...
          {'modelname', 'quadcon', 'nlcon', 'sos', 'pwlobj', 'nlobj', 'varnames', 'constrnames', 'lazy'}), ...
          'part fields %s', strjoin(f, ' '));
ksm_check(numel(b.quadcon) == 2 && isequal(b.quadcon(1).Qrow, [1; 2]) && isequal(b.quadcon(1).Qval, [1; 2]) ...
          && isequal(b.quadcon(1).q, sparse([0; 0; 0; -1])) && b.quadcon(1).rhs == 4 && strcmp(b.quadcon(1).name, 'qc'), ...
          'quadcon 1');
ksm_check(isequal([b.quadcon(2).Qrow b.quadcon(2).Qcol], [1 2]) && b.quadcon(2).sense == '>' ...
          && isequal(b.quadcon(2).q, sparse([0; 0; 1; 0])), 'quadcon 2');
ksm_check(isequal(b.nlcon.opcode, [7 1]) && isequal(b.nlcon.data, [0 3]) && isequal(b.nlcon.parent, [0 1]) ...
          && b.nlcon.rhs == 3 && strcmp(b.nlcon.name, 'nc'), 'nlcon');
ksm_check(numel(b.sos) == 2 && isequal(b.sos(2).index, [2 3 4]) && b.sos(2).type == 2 && ...
          isequal(b.sos(2).weight, [1 2 3]), 'sos');
ksm_check(b.pwlobj.var == 4 && isequal(b.pwlobj.x, [0 2 4]) && isequal(b.pwlobj.y, [1 0 1]), 'pwlobj');
ksm_check(isequal(b.nlobj.opcode, [7 1]) && isequal(b.nlobj.data, [0 1]), 'nlobj');
ksm_check(isequal(b.lazy, 1), 'lazy');
% The read-back model solves like the original.
r1 = kestrum(p, quiet); r2 = kestrum(b, quiet);
ksm_check(strcmp(r1.status, r2.status) && abs(r1.objval - r2.objval) <= 1e-6 * max(1, abs(r1.objval)), ...
          'same optimum: %s %g / %s %g', r1.status, r1.objval, r2.status, r2.objval);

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
